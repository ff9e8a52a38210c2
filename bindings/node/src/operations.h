// The library functions the addon calls, one row each: the name JavaScript
// asks for, the arguments it takes and the call itself.
#ifndef SYNODS_NODE_OPERATIONS_H
#define SYNODS_NODE_OPERATIONS_H

#include <vector>

#include "call.h"

namespace synods_node {

enum class Param {
    Text,          // a JavaScript string
    OptionalText,  // a string, or null/undefined for NULL
    Int,           // an integer number in the C int range
    OptionalInt,   // an Int, or null/undefined for "not given"
};

struct Operation {
    const char* name;
    std::vector<Param> params;
    // Runs on the worker thread, after the session was made current.
    void (*run)(const Args& args, Outcome& outcome);
};

// The row named name, or nullptr.
const Operation* find_operation(const std::string& name);

}  // namespace synods_node

#endif
