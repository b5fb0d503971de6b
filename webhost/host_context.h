// What every connection of the host shares: settings, the loaded extensions and the guards.
#pragma once

#include "webhost/access_list.h"
#include "webhost/config.h"
#include "webhost/extension_module.h"
#include "webhost/log.h"
#include "webhost/metrics.h"
#include "webhost/password_file.h"
#include "webhost/route.h"

#include <atomic>
#include <memory>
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
  AccessList accessList;
  std::unique_ptr<PasswordFile> passwords; // null: no authentication
  Router router;
  std::atomic<bool> stopRequested{false};
  HostMetrics metrics{};
};

} // namespace kvr
