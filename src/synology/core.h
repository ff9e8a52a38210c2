// The core of the DSM client, in one include: the session store, the
// thread's errors and results, JSON and text helpers, and the one request
// path every operation goes through.
#pragma once

#include "export_api.h"
#include "synology/errors.h"
#include "synology/json_util.h"
#include "synology/request.h"
#include "synology/results.h"
#include "synology/session_store.h"
#include "synology/status_codes.h"
#include "synology/text_util.h"
