// The reference for the library's record text writer: the same members, from
// the same readers, built as a yyjson document with each text's invalid
// UTF-8 replaced, then written by yyjson. The text writer must give these
// bytes exactly. Header-only, so the fuzz targets can use it too.
#pragma once

#include <yyjson.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "synology/core/utf8.h"
#include "synology/tasks/task_writer.h"

namespace reference {

class DocOut {
  public:
    DocOut() : doc_(yyjson_mut_doc_new(nullptr)) {}
    ~DocOut() { yyjson_mut_doc_free(doc_); }
    DocOut(const DocOut&) = delete;
    DocOut& operator=(const DocOut&) = delete;

    void open_object(std::size_t) { push(yyjson_mut_obj(doc_)); }
    void close_object() { open_.pop_back(); }
    void open_list(synods::Key key) {
        key_ = key;
        push(yyjson_mut_arr(doc_));
    }
    void close_list() { open_.pop_back(); }
    void text(synods::Key key, synods::Text t) {
        std::string valid;
        synods::append_utf8(valid, t.str, t.len);
        add(key, yyjson_mut_strncpy(doc_, valid.data(), valid.size()));
    }
    void number(synods::Key key, std::int64_t n) { add(key, yyjson_mut_sint(doc_, n)); }
    void number(synods::Key key, const synods::Counter& c) { number(key, c.value); }
    void fraction(synods::Key key, double d) { add(key, yyjson_mut_real(doc_, d)); }

    // The document as yyjson writes it, or "(null)" when nothing was built.
    std::string written() const {
        std::size_t len = 0;
        char* text = yyjson_mut_write_opts(doc_, 0, nullptr, &len, nullptr);
        const std::string out = text ? std::string(text, len) : "(null)";
        std::free(text);
        return out;
    }
    yyjson_mut_doc* doc() const { return doc_; }

  private:
    // A new container goes into the open one: a list's element, or an
    // object's member under the key open_list() named.
    void push(yyjson_mut_val* v) {
        if (open_.empty()) {
            yyjson_mut_doc_set_root(doc_, v);
        } else if (yyjson_mut_is_arr(open_.back())) {
            yyjson_mut_arr_append(open_.back(), v);
        } else {
            add(key_, v);
        }
        open_.push_back(v);
    }
    void add(synods::Key key, yyjson_mut_val* v) {
        yyjson_mut_obj_add(open_.back(), yyjson_mut_strn(doc_, key.name, key.len), v);
    }

    yyjson_mut_doc* doc_;
    std::vector<yyjson_mut_val*> open_;
    synods::Key key_{"", 0};
};

inline std::string record(yyjson_val* task) {
    DocOut out;
    synods::emit_record(out, task);
    return out.written();
}

inline std::string details(yyjson_val* task) {
    DocOut out;
    synods::emit_details(out, task);
    return out.written();
}

}  // namespace reference
