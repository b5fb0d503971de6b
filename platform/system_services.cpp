#include "platform/system_services.h"

#include <atomic>

namespace kvr {

namespace {

std::atomic<const SystemServices*>& CurrentTable() {
  static std::atomic<const SystemServices*> table{&NativeSystemServices()};
  return table;
}

} // namespace

const SystemServices& CurrentSystemServices() {
  return *CurrentTable().load();
}

const SystemServices& ReplaceSystemServices(const SystemServices& services) {
  return *CurrentTable().exchange(&services);
}

} // namespace kvr
