// A host offers its functions as exports of its executable.
#include "devices/host_process.h"

#include <windows.h>

namespace kvr {

void* HostProcessFunction(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name));
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

} // namespace kvr
