// Where other devices are and how long to wait for them, from the registry, as it stands when
// a request starts. Under SOFTWARE\Trelvon\KVR\Routes one text value per device, named by its
// network identifier in dotted form ("5.1.2.3.1.1") and holding the URL of its web service;
// under SOFTWARE\Trelvon\KVR\RouteCaFiles, by the same names, the CA file that an https route
// is verified with instead of the system's store; under SOFTWARE\Trelvon\KVR the 4-byte values
// "HuxConnectTimeoutMs" and "HuxTimeoutMs", the caps and the suspension of failing routes (see
// route_guard.h), and the text "HuxCredentialsFile" (see route_credentials.h). Relative paths count
// from the registry file's directory.
#pragma once

#include "devices/rnhux/http_transport.h"
#include "devices/rnhux/route_guard.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvr {

constexpr uint32_t DefaultConnectTimeoutMs = 2000;
constexpr uint32_t DefaultTotalTimeoutMs = 10000;
// Below the 5 s after which our own web host closes a connection that has been idle.
constexpr uint32_t DefaultIdleConnectionMs = 4000;
constexpr uint32_t DefaultSlowCallMs = 2000;
// A longer wait would hold the caller's request thread for no useful purpose.
constexpr uint32_t MaxTimeoutMs = 300000;

struct RouteLookup {
  // Nothing when no usable route names the device.
  std::optional<Route> route;
  // Why not, or a warning about the route found; for the log.
  std::string problem;
};

// "HuxConnectTimeoutMs", "HuxTimeoutMs" and "HuxIdleConnectionMs"; 0 or a missing value
// gives the default; larger values are cut to MaxTimeoutMs.
HttpLimits ReadHttpLimits();

// The 4-byte values "HuxMaxCallsInFlight", "HuxMaxCallsPerRoute", "HuxSuspendFailures",
// "HuxSuspendMs" and "HuxSlowCallMs" under SOFTWARE\Trelvon\KVR, the last one overridden for
// the route named by a value of SOFTWARE\Trelvon\KVR\RouteSlowCallMs; 0 or a missing value
// gives the default.
IsolationLimits ReadIsolationLimits(const std::string& dottedNetId);

// Everything a call to one route takes from the settings.
struct RouteCallSettings {
  RouteLookup lookup;
  HttpLimits http;
  IsolationLimits isolation;
  // RouteGuardKey of the route found; empty when none was.
  std::string guardKey;
};

// The settings as they stand now. They are read for the first call after the registry or the
// route credentials file changed and kept for the calls after it; where the files cannot be
// watched for changes, they are read at every call.
std::shared_ptr<const RouteCallSettings> CurrentRouteSettings(const std::array<uint8_t, 6>& netId);

struct ConfiguredRoute {
  std::string dottedNetId;
  std::string url;
};

// Every route under SOFTWARE\Trelvon\KVR\Routes, in the registry's order; at most
// MaxListedRoutes.
std::vector<ConfiguredRoute> ListRoutes();
constexpr size_t MaxListedRoutes = 4096;

// The URL without a user or password in it, as it may stand in a log.
std::string RedactedUrl(const std::string& url);

// "host:port" of the URL, or its host alone when it names no port; no user or password.
std::string TargetHost(const std::string& url);

// What the guard knows a route by: a route whose URL changes is a new device to it.
std::string RouteGuardKey(const std::string& dottedNetId, const std::string& url);

} // namespace kvr
