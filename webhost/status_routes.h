// The host's own status pages: GET /healthz answers "ok" while the host serves, GET /metrics
// its counters in the Prometheus text format. Both sit behind the same access list and
// authentication as every other route.
#pragma once

#include "webhost/metrics.h"
#include "webhost/route.h"

namespace kvr {

void AddStatusRoutes(Router& router, const HostMetrics& metrics);

} // namespace kvr
