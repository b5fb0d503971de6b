#include "devices/kvrapi/thread_end.h"

namespace kvr {

// mingw's emulated thread-local storage may free a thread's objects before their destructors
// run at the thread's end, so nothing is promised: each use starts afresh.
bool ReleaseAtThreadEnd(void* /*object*/, void (* /*release*/)(void*)) {
  return false;
}

} // namespace kvr
