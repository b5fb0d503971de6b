// The routes of this gateway with what each has done, as object 1003:01 lists them.
#pragma once

#include "wire/route_list.h"

namespace kvr {

RouteList OverviewOfRoutes();

} // namespace kvr
