// The host's own routes, in the order they are asked: the mapped extensions, then the
// document root. Routes of other features are added here, before the document root.
#pragma once

#include "webhost/host_context.h"
#include "webhost/route.h"

namespace kvr {

void AddHostRoutes(Router& router, HostContext& host);

} // namespace kvr
