// The host's log and metrics, offered to the libraries its extensions load
// (interfaces/kvr_host.h): the device libraries write their lines into the error log, count
// their routed calls here, and say when a call waits (webhost/io_lanes.h).
#pragma once

#include "webhost/log.h"
#include "webhost/metrics.h"

namespace kvr {

// Until called, and after Withdraw, library lines go to standard error.
void OfferLibraryHooks(ErrorLog& log, HostMetrics& metrics);
void WithdrawLibraryHooks();

} // namespace kvr
