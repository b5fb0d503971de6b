#include "platform/system_services.h"

#include "base/table_in_force.h"

namespace kvr {

namespace {

TableInForce<SystemServices>& Tables() {
  static TableInForce<SystemServices> tables{NativeSystemServices()};
  return tables;
}

} // namespace

const SystemServices& CurrentSystemServices() {
  return Tables().Current();
}

const SystemServices& ReplaceSystemServices(const SystemServices& services) {
  return Tables().Replace(services);
}

} // namespace kvr
