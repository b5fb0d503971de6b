#include "devices/kvrapi/route_list_source.h"

#include "interfaces/hux_api.h"
#include "platform/hux_library.h"
#include "platform/settings.h"
#include "wire/route_list.h"

#include <vector>

namespace kvr {

std::optional<std::string> ReadRouteList() {
  uint8_t routingOn = 0;
  static_cast<void>(ReadHuxCommunicationEnabled(routingOn));
  if (routingOn == 0) {
    return EncodeRouteList({});
  }
  const SystemServices& system = CurrentSystemServices();
  ModuleHandle module = system.OpenLibrary(HuxLibraryFileName);
  if (module == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> list;
  if (auto read = reinterpret_cast<PFN_HuxReadRouteList>(
          system.FindFunction(module, HUX_READ_ROUTE_LIST_NAME))) {
    std::vector<char> buffer(MaxRouteListSize);
    uint32_t count = 0;
    if (read(buffer.data(), MaxRouteListSize, &count) == 0 && count <= buffer.size()) {
      list.emplace(buffer.data(), count);
    }
  }
  system.CloseLibrary(module);
  return list;
}

} // namespace kvr
