/* yyjson_write_number for yyjson before 0.12: the value written by the
   general writer, whose number text is the same byte for byte (NaN and the
   infinities included), into a pool on the stack instead of the heap. */
#include <string.h>
#include <yyjson.h>

#if YYJSON_VERSION_HEX < 0x000C00
char* yyjson_write_number(const yyjson_val* val, char* buf) {
    char pool[256];
    yyjson_alc alc;
    size_t len = 0;
    char* text;
    if (!val || !buf || !yyjson_is_num((yyjson_val*)val)) return NULL;
    if (!yyjson_alc_pool_init(&alc, pool, sizeof pool)) return NULL;
    text = yyjson_val_write_opts(val, YYJSON_WRITE_ALLOW_INF_AND_NAN, &alc, &len, NULL);
    if (!text || len >= 40) return NULL;
    memcpy(buf, text, len + 1);
    return buf + len;
}
#endif
