/*
 * list_tasks: logs in to a NAS, prints one line per download task
 * (id, status and title, separated by tabs) and logs out.
 *
 *   SYNODS_PASSWORD=secret list_tasks HOST PORT USER
 *
 * Exits with 1 and the library's error text on failure.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <synods.h>

/* A string value inside the result text, as the library wrote it. */
struct span {
    const char* text;
    size_t len;
};

static const char* skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

/* p is at an opening quote; returns the place after the closing one, or NULL. */
static const char* scan_string(const char* p, struct span* out) {
    const char* q = ++p;
    while (*q && *q != '"') q += (*q == '\\' && q[1]) ? 2 : 1;
    if (*q != '"') return NULL;
    out->text = p;
    out->len = (size_t)(q - p);
    return q + 1;
}

/* Task records are flat: every member is a string or a number. */
static const char* scan_value(const char* p, struct span* out) {
    if (*p == '"') return scan_string(p, out);
    out->text = p;
    while (*p && *p != ',' && *p != '}' && *p != ']') ++p;
    out->len = (size_t)(p - out->text);
    return out->len ? p : NULL;
}

static int is_key(const struct span* key, const char* name) {
    return key->len == strlen(name) && memcmp(key->text, name, key->len) == 0;
}

/* Reads one task object at p into id, status and title; NULL when malformed. */
static const char* scan_task(const char* p, struct span* id, struct span* status,
                             struct span* title) {
    struct span key, value;
    if (*p != '{') return NULL;
    p = skip_space(p + 1);
    while (*p != '}') {
        if (*p != '"' || !(p = scan_string(p, &key))) return NULL;
        p = skip_space(p);
        if (*p != ':') return NULL;
        if (!(p = scan_value(skip_space(p + 1), &value))) return NULL;
        if (is_key(&key, "id")) *id = value;
        if (is_key(&key, "status")) *status = value;
        if (is_key(&key, "title")) *title = value;
        p = skip_space(p);
        if (*p == ',')
            p = skip_space(p + 1);
        else if (*p != '}')
            return NULL;
    }
    return p + 1;
}

/* Prints the tasks of a JSON array of task records. Texts are printed as they
 * stand in the JSON, escapes included, so every task stays on one line. */
static int print_tasks(const char* json) {
    const char* p = skip_space(json);
    if (*p != '[') return -1;
    p = skip_space(p + 1);
    while (*p != ']') {
        struct span id = {"", 0}, status = {"", 0}, title = {"", 0};
        if (!(p = scan_task(p, &id, &status, &title))) return -1;
        printf("%.*s\t%.*s\t%.*s\n", (int)id.len, id.text, (int)status.len, status.text,
               (int)title.len, title.text);
        p = skip_space(p);
        if (*p == ',')
            p = skip_space(p + 1);
        else if (*p != ']')
            return -1;
    }
    return 0;
}

int main(int argc, char** argv) {
    const char* password = getenv("SYNODS_PASSWORD");
    const char* tasks;
    char* end;
    long port;
    int result = 0;

    if (argc != 4) {
        fprintf(stderr, "usage: SYNODS_PASSWORD=... %s HOST PORT USER\n", argv[0]);
        return 2;
    }
    port = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port < 1 || port > 65535) {
        fprintf(stderr, "%s: not a port: %s\n", argv[0], argv[2]);
        return 2;
    }
    if (ds_connect(argv[1], (int)port, argv[3], password) != 0) {
        fprintf(stderr, "connect: %s\n", ds_last_error());
        return 1;
    }
    tasks = ds_list_tasks();
    if (ds_last_error()[0] != '\0') {
        fprintf(stderr, "list tasks: %s\n", ds_last_error());
        result = 1;
    } else if (print_tasks(tasks) != 0) {
        fprintf(stderr, "list tasks: unexpected result: %s\n", tasks);
        result = 1;
    }
    ds_disconnect();
    return result;
}
