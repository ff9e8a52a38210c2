// The core of the DSM client, in one include: the session store, the
// thread's errors and results, JSON and text helpers, and the one request
// path every operation goes through.
#pragma once

#include "export_api.h"
#include "synology/core/errors.h"
#include "synology/core/json_util.h"
#include "synology/core/request.h"
#include "synology/core/results.h"
#include "synology/core/session_store.h"
#include "synology/core/status_codes.h"
#include "synology/core/text_util.h"
