/*
 * Evaluates the shared layout macro against the system's ISAPI header, httpext.h.
 */
#include <windows.h>

#include <httpext.h>

#include "tests/windows/isapi_layout.h"

namespace kvr::test {

std::vector<LayoutFact> SystemIsapiLayout() {
  return KVR_ISAPI_LAYOUT_FACTS;
}

} // namespace kvr::test
