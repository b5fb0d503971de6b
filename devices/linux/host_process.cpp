#include "devices/host_process.h"

#include <dlfcn.h>

namespace kvr {

void* HostProcessFunction(const char* name) {
  return dlsym(RTLD_DEFAULT, name);
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

} // namespace kvr
