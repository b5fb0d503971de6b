/*
 * Carries log lines, route figures and wait marks from functions with C linkage to the host's own
 * objects. Two process-wide atomic pointers join the sides: one call sets them, another nulls
 * them, and an exported log or metrics function loads its pointer and acts on what it finds. The
 * pointers own nothing, so the log and metrics must outlive both the offer and any call that has
 * already loaded them. The wait marks use neither pointer and go straight to IoLanes.
 */
#include "webhost/library_hooks.h"

#include "interfaces/kvr_host.h"
#include "webhost/io_lanes.h"

#include <atomic>
#include <cstdio>

namespace kvr {
namespace {

std::atomic<ErrorLog*> offeredLog{nullptr};
std::atomic<HostMetrics*> offeredMetrics{nullptr};

const char* LevelName(int32_t level) {
  switch (level) {
  case KVR_LOG_ERROR:
    return "error";
  case KVR_LOG_WARNING:
    return "warning";
  default:
    return "info";
  }
}

} // namespace

void OfferLibraryHooks(ErrorLog& log, HostMetrics& metrics) {
  offeredLog = &log;
  offeredMetrics = &metrics;
}

void WithdrawLibraryHooks() {
  offeredLog = nullptr;
  offeredMetrics = nullptr;
}

} // namespace kvr

// Exported from the host executable, so that libraries find them by name in the process.
extern "C" __attribute__((visibility("default"))) void KvrHostLog(int32_t level, const char* source,
                                                                  const char* message) {
  // Both strings must be non-null. Source "dev" with KVR_LOG_WARNING and a message of a, newline,
  // b gives "dev warning: a\x0ab", one line wherever it goes.
  const std::string line =
      std::string(source) + " " + kvr::LevelName(level) + ": " + kvr::PrintableText(message);
  if (kvr::ErrorLog* log = kvr::offeredLog.load()) {
    log->Write(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

extern "C" __attribute__((visibility("default"))) void KvrHostCountRoutedCall(const char* route,
                                                                              const char* outcome) {
  // Loaded once into a local, so a withdrawal between test and call cannot turn it null. With no
  // metrics offered the count is dropped.
  if (kvr::HostMetrics* metrics = kvr::offeredMetrics.load()) {
    metrics->CountRoutedCall(route, outcome);
  }
}

extern "C" __attribute__((visibility("default"))) void KvrHostSetRouteState(const char* route,
                                                                            const char* state) {
  if (kvr::HostMetrics* metrics = kvr::offeredMetrics.load()) {
    metrics->SetRouteState(route, state);
  }
}

// A call waits on the lane that runs it: the lane goes on without it.
extern "C" __attribute__((visibility("default"))) void KvrHostBeginWait() {
  kvr::IoLanes::WaitBegins();
}

extern "C" __attribute__((visibility("default"))) void KvrHostEndWait() {
  kvr::IoLanes::WaitEnds();
}
