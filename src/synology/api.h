// Marks the definitions of the exported C interface.
#pragma once

#define SYNODS_API extern "C" __attribute__((visibility("default")))
