// A shared library that holds the system services, as the extension does, so that a test
// can see the loader search the directory this library was loaded from.
#include "platform/system_services.h"

extern "C" __attribute__((visibility("default"))) void* ProbeLoadLibrary(const char16_t* name) {
  return kvr::CurrentSystemServices().OpenLibrary(name);
}

extern "C" __attribute__((visibility("default"))) void ProbeFreeLibrary(void* module) {
  kvr::CurrentSystemServices().CloseLibrary(module);
}
