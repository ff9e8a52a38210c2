/* The public header as a C99 host sees it: it compiles with strict warnings,
 * can be included twice, and its functions link and answer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <synods.h>

int main(void) {
    http_response response = {0, NULL, NULL, 0};
    char* encoded = http_url_encode("a b/c");
    int failures = 0;

    /* The generated version header, the library and the project agree. */
    if (strcmp(ds_version(), SYNODS_VERSION_STRING) != 0 ||
        strcmp(SYNODS_VERSION_STRING, EXPECTED_VERSION) != 0) {
        fprintf(stderr, "ds_version: %s, header: %s, project: %s\n", ds_version(),
                SYNODS_VERSION_STRING, EXPECTED_VERSION);
        ++failures;
    }
#if SYNODS_VERSION_MAJOR != 2 || SYNODS_VERSION_MINOR < 1 || SYNODS_VERSION_PATCH < 0
#error "SYNODS_VERSION_MAJOR, _MINOR or _PATCH"
#endif
    if (ds_is_connected() != 0 || ds_last_error()[0] != '\0') {
        fprintf(stderr, "fresh library state: connected %d, error \"%s\"\n", ds_is_connected(),
                ds_last_error());
        ++failures;
    }
    if (!encoded || strcmp(encoded, "a%20b%2Fc") != 0) {
        fprintf(stderr, "http_url_encode: %s\n", encoded ? encoded : "(null)");
        ++failures;
    }
    free(encoded);
    http_response_free(&response);
    return failures == 0 ? 0 : 1;
}
