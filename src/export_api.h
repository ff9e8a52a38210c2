// Marks the definitions of the exported C interface, ds_* and http_* alike.
#pragma once

#define SYNODS_API extern "C" __attribute__((visibility("default")))
