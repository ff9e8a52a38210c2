// What adding tasks shares: the create request (a POST that waits longer),
// a URL sent as ds_add_url() sends it, and the small texts the add, upload
// and create requests are built of.
#pragma once

#include <new>
#include <string>

#include "synology/core/operation.h"

namespace synods {

// The texts of adding a URL, which creating one shares.
extern const Texts kAddUrlTexts;

// A create request is a POST of the call make builds for the session (and
// builds again for a renewed one); doc holds an accepted reply.
int send_create(const SessionValue& s, const Operation& op, const MakeCall& make, DocPtr& doc);
int send_create(const SessionValue& s, const Operation& op, const MakeCall& make);

// Adds url through the version 1 task API; as ds_add_url().
int send_url(const SessionValue& s, const char* url, const char* destination);

// The URL as the uri field carries it: a comma inside it as %2C.
std::string keep_commas(const char* url);

// Text as a JSON string, quotes included; bytes that are not UTF-8 pass as
// they are, as the NAS's own file names may hold them.
std::string json_string(const char* text);

// A refusal with one of the codes, in the NAS's own envelope: a reply that
// is no envelope names nothing to go by.
bool nas_refused(int rc, int lowest, int highest);

// Runs one allocating step; when memory runs out, stores the step's message.
template <class F>
bool allocated(const char* message, F&& step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        set_error(Kind::Memory, "%s", message);
        return false;
    }
}

}  // namespace synods
