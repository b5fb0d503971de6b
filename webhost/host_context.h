// What the host serves and by which settings, made before the server starts: the settings,
// the logs, the loaded extensions, the routes, the host's counters and the audit trail. The server
// adds what it needs to run the connections (ConnectionServices, connection.h).
#pragma once

#include "webhost/audit_log.h"
#include "webhost/config.h"
#include "webhost/extension_module.h"
#include "webhost/log.h"
#include "webhost/metrics.h"
#include "webhost/route.h"

#include <atomic>
#include <string>
#include <vector>

namespace kvr {

struct MappedExtension {
  std::string urlPath;
  const ExtensionModule* module = nullptr;
};

struct HostContext {
  const Config& config;
  ErrorLog& errorLog;
  AccessLog& accessLog;
  std::vector<MappedExtension> extensions;
  Router router;
  std::atomic<bool> stopRequested{false};
  HostMetrics metrics{};
  // Null: no audit trail.
  AuditLog* auditLog = nullptr;
};

} // namespace kvr
