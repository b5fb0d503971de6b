#include "devices/host_wait.h"

#include "devices/host_process.h"
#include "interfaces/kvr_host.h"

namespace kvr {
namespace {

struct WaitHooks {
  PFN_KvrHostBeginWait begin;
  PFN_KvrHostEndWait end;
};

// Both or neither: a host that could not end a wait must not begin one.
WaitHooks FindWaitHooks() {
  const auto begin =
      reinterpret_cast<PFN_KvrHostBeginWait>(HostProcessFunction(KVR_HOST_BEGIN_WAIT_NAME));
  const auto end =
      reinterpret_cast<PFN_KvrHostEndWait>(HostProcessFunction(KVR_HOST_END_WAIT_NAME));
  if (begin == nullptr || end == nullptr) {
    return {};
  }
  return {begin, end};
}

const WaitHooks& Hooks() {
  static const WaitHooks hooks = FindWaitHooks();
  return hooks;
}

} // namespace

HostWait::HostWait() {
  if (Hooks().begin != nullptr) {
    Hooks().begin();
  }
}

HostWait::~HostWait() {
  if (Hooks().end != nullptr) {
    Hooks().end();
  }
}

} // namespace kvr
