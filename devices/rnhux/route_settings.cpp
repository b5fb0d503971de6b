#include "devices/rnhux/route_settings.h"

#include "base/utf.h"
#include "devices/rnhux/route_credentials.h"
#include "devices/rnhux/settings_watch.h"
#include "platform/file_location.h"
#include "platform/registry.h"
#include "soap/read_write_call.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kvr {
namespace {

constexpr std::string_view SettingsKey = "SOFTWARE\\Trelvon\\KVR";
constexpr std::string_view CaFilesKey = "SOFTWARE\\Trelvon\\KVR\\RouteCaFiles";
constexpr const char16_t* SlowCallKey = u"SOFTWARE\\Trelvon\\KVR\\RouteSlowCallMs";

uint32_t ReadSetting(const char16_t* valueName, uint32_t defaultValue, uint32_t maxValue,
                     const char16_t* key = KvrSettingsKey) {
  uint32_t value = 0;
  // A missing or unreadable value leaves 0, which means the default.
  static_cast<void>(ReadRegistryDword(HkeyLocalMachine, 0, key, valueName, value));
  return value == 0 ? defaultValue : std::min(value, maxValue);
}

uint32_t ReadTimeout(const char16_t* valueName, uint32_t defaultMs) {
  return ReadSetting(valueName, defaultMs, MaxTimeoutMs);
}

std::string RegistryProblem(uint32_t error) {
  if (error == ErrorBadDb) {
    return "the registry file " + std::string(RegistryFileName()) +
           " has a line that does not parse";
  }
  return "the registry cannot be read (system error " + std::to_string(error) + ")";
}

// A path value that may be absent; a present one that is not text is a problem.
std::optional<std::string> ReadPath(std::string_view key, const std::string& name,
                                    std::string& problem) {
  RegistryText value = ReadRegistryText(key, name);
  if (value.error == ErrorFileNotFound) {
    return std::nullopt;
  }
  if (value.error != ErrorSuccess || value.text.empty()) {
    problem = std::string(key) + "\\" + name + " is not a path (error " +
              std::to_string(value.error) + ")";
    return std::nullopt;
  }
  return ResolveRegistryPath(value.text);
}

bool CarriesCredentials(const std::string& url) {
  const auto scheme = url.find("://");
  return scheme != std::string::npos &&
         url.find('@', scheme) < url.find_first_of("/?#", scheme + 3);
}

// watched is cleared when a file the route was read from cannot be watched for changes.
RouteLookup FindWatchedRoute(const std::array<uint8_t, 6>& netId, bool& watched) {
  const std::string name = DottedNetId(netId);
  RegistryText url = ReadRegistryText(KvrRoutesKey, name);
  if (url.error == ErrorFileNotFound || (url.error == ErrorSuccess && url.text.empty())) {
    return {std::nullopt, "no route names " + name + " under " + std::string(KvrRoutesKey)};
  }
  if (url.error != ErrorSuccess) {
    return {std::nullopt, RegistryProblem(url.error)};
  }
  RouteLookup lookup{Route{url.text, std::nullopt, std::nullopt, {}}, ""};
  lookup.route->caFile = ReadPath(CaFilesKey, name, lookup.problem);
  if (std::optional<std::string> file =
          ReadPath(SettingsKey, "HuxCredentialsFile", lookup.problem)) {
    // Watched before it is read: a change after the read then moves the count.
    watched = WatchSettingsFile(*file) && watched;
    CredentialsLookup credentials = ReadRouteCredentials(*file, name);
    if (!credentials.problem.empty()) {
      return {std::nullopt, credentials.problem};
    }
    if (credentials.credentials) {
      lookup.route->user = credentials.credentials->user;
      lookup.route->password = credentials.credentials->password;
    }
  }
  if (!lookup.problem.empty()) {
    return {std::nullopt, lookup.problem};
  }
  if (CarriesCredentials(url.text)) {
    lookup.problem = "the route to " + name +
                     " carries a password in its URL; move it to the route credentials file "
                     "(HuxCredentialsFile)";
  }
  return lookup;
}

// The settings in force: which table of system services reads them, from which registry
// file, and the count of changes to the files watched.
struct SettingsVersion {
  const SystemServices* services = nullptr;
  std::string registryFile;
  uint64_t changes = 0;

  bool operator==(const SettingsVersion&) const = default;
};

SettingsVersion CurrentSettingsVersion() {
  return {&CurrentSystemServices(), std::string(RegistryFileName()), SettingsChangeCount()};
}

// The settings of the routes called since the last change; a call finds its route's here
// without a look at the registry.
class RouteSettingsCache {
public:
  std::shared_ptr<const RouteCallSettings> Get(const std::array<uint8_t, 6>& netId) {
    const SettingsVersion now = CurrentSettingsVersion();
    {
      std::lock_guard lock(mutex_);
      if (now == version_) {
        if (auto found = routes_.find(netId); found != routes_.end()) {
          return found->second;
        }
      }
    }
    // The count was taken before the watch began and the files are read after it, so a change
    // the reading may have missed has moved the count past the one kept with it.
    bool watched = WatchSettingsFile(now.registryFile);
    auto settings = std::make_shared<const RouteCallSettings>(ReadSettings(netId, watched));
    if (watched) {
      Keep(now, netId, settings);
    }
    return settings;
  }

private:
  // Net ids that name no route are kept too, so a caller sending many of them bounds the map.
  static constexpr size_t MaxKept = 4096;

  static RouteCallSettings ReadSettings(const std::array<uint8_t, 6>& netId, bool& watched) {
    RouteCallSettings settings;
    settings.lookup = FindWatchedRoute(netId, watched);
    settings.http = ReadHttpLimits();
    const std::string name = DottedNetId(netId);
    settings.isolation = ReadIsolationLimits(name);
    if (settings.lookup.route) {
      settings.guardKey = RouteGuardKey(name, settings.lookup.route->url);
    }
    return settings;
  }

  void Keep(const SettingsVersion& readAt, const std::array<uint8_t, 6>& netId,
            std::shared_ptr<const RouteCallSettings> settings) {
    std::lock_guard lock(mutex_);
    if (readAt != version_) {
      // A reading that began before a later one was kept is older than it.
      if (readAt.services == version_.services && readAt.registryFile == version_.registryFile &&
          readAt.changes < version_.changes) {
        return;
      }
      routes_.clear();
      version_ = readAt;
    }
    if (routes_.size() >= MaxKept) {
      routes_.clear();
    }
    routes_[netId] = std::move(settings);
  }

  std::mutex mutex_;
  SettingsVersion version_;
  std::map<std::array<uint8_t, 6>, std::shared_ptr<const RouteCallSettings>> routes_;
};

} // namespace

std::shared_ptr<const RouteCallSettings> CurrentRouteSettings(const std::array<uint8_t, 6>& netId) {
  static RouteSettingsCache cache;
  return cache.Get(netId);
}

HttpLimits ReadHttpLimits() {
  HttpLimits limits;
  limits.connectTimeoutMs = ReadTimeout(u"HuxConnectTimeoutMs", DefaultConnectTimeoutMs);
  limits.totalTimeoutMs = ReadTimeout(u"HuxTimeoutMs", DefaultTotalTimeoutMs);
  limits.idleConnectionMs = ReadTimeout(u"HuxIdleConnectionMs", DefaultIdleConnectionMs);
  return limits;
}

IsolationLimits ReadIsolationLimits(const std::string& dottedNetId) {
  const IsolationLimits defaults;
  constexpr uint32_t MaxCount = 100000;
  IsolationLimits limits;
  limits.maxCalls = ReadSetting(u"HuxMaxCallsInFlight", defaults.maxCalls, MaxCount);
  limits.maxCallsPerRoute =
      ReadSetting(u"HuxMaxCallsPerRoute", defaults.maxCallsPerRoute, MaxCount);
  limits.failuresToSuspend =
      ReadSetting(u"HuxSuspendFailures", defaults.failuresToSuspend, MaxCount);
  limits.suspension = std::chrono::milliseconds(
      ReadTimeout(u"HuxSuspendMs", static_cast<uint32_t>(defaults.suspension.count())));
  const uint32_t slowCallMs = ReadTimeout(u"HuxSlowCallMs", DefaultSlowCallMs);
  limits.slowCall = std::chrono::milliseconds(
      ReadSetting(AsciiToUtf16(dottedNetId).c_str(), slowCallMs, MaxTimeoutMs, SlowCallKey));
  return limits;
}

std::vector<ConfiguredRoute> ListRoutes() {
  std::vector<ConfiguredRoute> routes;
  for (const std::string& name : ListRegistryValueNames(KvrRoutesKey, MaxListedRoutes)) {
    RegistryText url = ReadRegistryText(KvrRoutesKey, name);
    if (url.error == ErrorSuccess && !url.text.empty()) {
      routes.push_back({name, std::move(url.text)});
    }
  }
  return routes;
}

std::string RedactedUrl(const std::string& url) {
  if (!CarriesCredentials(url)) {
    return url;
  }
  const auto start = url.find("://") + 3;
  return url.substr(0, start) + "***@" + url.substr(url.find('@', start) + 1);
}

std::string TargetHost(const std::string& url) {
  const auto scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string authority = url.substr(start, end - start);
  const auto login = authority.rfind('@');
  return login == std::string::npos ? authority : authority.substr(login + 1);
}

std::string RouteGuardKey(const std::string& dottedNetId, const std::string& url) {
  return dottedNetId + " " + url;
}

} // namespace kvr
