/* yyjson as the library compiles it in: Debian's yyjson source, with what
   0.12 added that the code uses, for an older source. */
#ifndef SYNODS_YYJSON_WRAPPER_H
#define SYNODS_YYJSON_WRAPPER_H

#include_next <yyjson.h>

#if YYJSON_VERSION_HEX < 0x000C00
#ifdef __cplusplus
extern "C" {
#endif
/* As yyjson 0.12's: writes the number VAL as JSON text into BUF (at least 40
   bytes) with a terminating NUL and returns the end of the text (the NUL), or
   NULL when VAL is not a number. No allocation. */
char* yyjson_write_number(const yyjson_val* val, char* buf);
#ifdef __cplusplus
}
#endif
#endif

#endif
