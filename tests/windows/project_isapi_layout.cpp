/*
 * Evaluates the shared layout macro against the project's own ISAPI declarations.
 */
#include "interfaces/isapi.h"
#include "tests/windows/isapi_layout.h"

namespace kvr::test {

std::vector<LayoutFact> ProjectIsapiLayout() {
  return KVR_ISAPI_LAYOUT_FACTS;
}

} // namespace kvr::test
