/*
 * Lists the routes that a gateway device knows and runs one read command on all of them at once.
 * The list is a single object read from the gateway; each route in it gets a thread, which
 * resolves names through that device's own directory, reads the objects and leaves a report.
 * Devices that answer are printed as they finish, under a mutex. Failures wait until the threads
 * are joined and the gateway's list has been read again, which adds what it knows of the route.
 */
#include "tools/client_fleet.h"

#include "soap/read_write_call.h"
#include "tools/client_directory.h"
#include "tools/client_json.h"
#include "tools/client_request.h"
#include "wire/device_results.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

namespace kvr {
namespace {

// For example, 1234 gives "1.23".
std::string LatencyMs(uint32_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", microseconds / 1000.0);
  return text;
}

// Empty for a route without an error, which the table shows as a dash. Otherwise the code comes
// first, then its name if it is known, then the problem text if there is one, as in CODE NAME:
// PROBLEM.
std::string ErrorText(const ListedRoute& route) {
  if (route.lastError == Success) {
    return "";
  }
  const ResultDescription* meaning = DescribeDeviceResult(route.lastError);
  std::string text = HexCode(route.lastError);
  if (meaning != nullptr) {
    text.append(" ").append(meaning->name);
  }
  return route.lastProblem.empty() ? text : text + ": " + route.lastProblem;
}

// The two error keys are left out when the last error is Success, so a consumer must test for
// them. The latency is not rounded as in the table: 1234 becomes 1.234.
nlohmann::ordered_json RouteJson(const ListedRoute& route) {
  nlohmann::ordered_json json;
  json["netId"] = DottedNetId(route.netId);
  json["host"] = route.host;
  json["state"] = std::string(RouteStateName(route.state));
  json["calls"] = route.calls;
  json["meanLatencyMs"] = route.meanLatencyUs / 1000.0;
  if (route.lastError != Success) {
    json["lastError"] = HexCode(route.lastError);
    json["lastProblem"] = route.lastProblem;
  }
  return json;
}

void PrintRouteLines(const RouteList& list, std::ostream& out) {
  char line[160];
  std::snprintf(line, sizeof line, "%-24s %-24s %-9s %10s %9s  %s\n", "NET ID", "HOST", "STATE",
                "CALLS", "MEAN MS", "LAST ERROR");
  out << line;
  for (const ListedRoute& route : list.routes) {
    const std::string error = ErrorText(route);
    // The temporaries behind c_str() live until the end of this statement, so the pointers stay
    // valid during the call. The cast makes the argument match %llu.
    std::snprintf(
        line, sizeof line, "%-24s %-24s %-9s %10llu %9s  ", DottedNetId(route.netId).c_str(),
        route.host.c_str(), std::string(RouteStateName(route.state)).c_str(),
        static_cast<unsigned long long>(route.calls), LatencyMs(route.meanLatencyUs).c_str());
    // The error text goes straight to the stream, so the line buffer does not limit its length.
    out << line << (error.empty() ? "-" : error) << "\n";
  }
}

// One device's answer as one line: the device, then NAME=VALUE per object.
std::string ReadingsLine(const ClientCommand& command, const std::vector<ObjectReading>& readings,
                         ClientExit& exit) {
  std::string line;
  for (size_t i = 0; i < readings.size(); ++i) {
    // readings[i] answers reads[i], so the readings must come from a request built from this same
    // command.
    const ReadItem& item = command.reads[i];
    line += " " + (item.name.empty() ? item.object.Name() : item.name) + "=";
    if (readings[i].result == Success) {
      line += ValueText(item, readings[i].data);
      continue;
    }
    const ResultDescription* meaning = DescribeDeviceResult(readings[i].result);
    line.append("error:").append(HexCode(readings[i].result));
    if (meaning != nullptr) {
      // Appending keeps GCC 12 at -O3 from a false -Wrestrict on a prepended text.
      line.append("(").append(meaning->name).append(")");
    }
    // One object's error raises the exit code, but the device still counts as answered and its
    // other objects show their values.
    exit = std::max(exit, ExitSubcommandFailed);
  }
  return line;
}

// The presence of json marks success: it is set only after the answer has been split, and
// PrintDevice and ReadAllRoutes choose by it, not by exit. A device with one failed object
// therefore has both json and a failure code.
struct DeviceReport {
  ClientExit exit = ExitOk;
  std::string line;
  std::optional<nlohmann::ordered_json> json;
  // What went wrong, on one line; empty when the device answered.
  std::string problem;
};

// The command's reads on one device, names resolved through its own directory.
DeviceReport ReadOneDevice(ClientCommand command, const ClientCall& call) {
  DeviceReport report;
  // Messages are collected per device, so threads working at the same time do not mix their texts.
  std::ostringstream problems;
  if (command.NeedsDirectory()) {
    std::optional<std::vector<DirectoryEntry>> directory =
        ReadDeviceDirectory(call, command.settings, problems, report.exit);
    if (!directory) {
      report.problem = problems.str();
      return report;
    }
    try {
      // Writes this device's addresses into the command, which is why it was taken by value.
      // UsageError is turned into a report because this runs on a thread of ReadAllRoutes, and an
      // exception that leaves a thread's function terminates the process.
      ResolveNames(command, *directory);
    } catch (const UsageError& error) {
      report.exit = ExitUsage;
      report.problem = error.what();
      return report;
    }
  }
  // The request can be built only now that named items have their addresses and lengths.
  std::optional<ByteString> buffer =
      CallForData(call, BuildClientRequest(command), problems, report.exit);
  if (!buffer) {
    report.problem = problems.str();
    return report;
  }
  try {
    const std::vector<ObjectReading> readings = SplitReadAnswer(*buffer, command.reads.size());
    report.line = ReadingsLine(command, readings, report.exit);
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    for (size_t i = 0; i < readings.size(); ++i) {
      objects.push_back(ReadingJson(command.reads[i], readings[i]));
    }
    report.json = std::move(objects);
  } catch (const std::out_of_range&) {
    report.exit = ExitNoData;
    report.problem = "the read buffer is shorter than its result entries say";
  }
  return report;
}

// Inner line ends become spaces and trailing ones are dropped, so two lines "a" and "b" become "a
// b".
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// Takes no lock itself: the caller holds the mutex while threads run, or calls this after joining
// them.
void PrintDevice(const ClientCommand& command, const ListedRoute& route, const DeviceReport& report,
                 std::ostream& out) {
  const std::string netId = DottedNetId(route.netId);
  if (command.settings.json) {
    nlohmann::ordered_json json;
    json["netId"] = netId;
    json["host"] = route.host;
    if (report.json) {
      json["readings"] = *report.json;
    } else {
      json["error"] = OneLine(report.problem);
    }
    out << JsonText(json) << "\n";
  } else if (report.json) {
    out << netId << report.line << "\n";
  } else {
    out << netId << " error: " << OneLine(report.problem) << "\n";
  }
}

} // namespace

std::optional<RouteList> ReadRouteListOf(const ClientCall& call, const ClientSettings& settings,
                                         std::ostream& err, ClientExit& exit) {
  ClientCommand command;
  command.action = ClientAction::Read;
  command.settings = settings;
  // Asks for the maximum size because the list's length is not known beforehand. The item has no
  // name, so no directory is needed.
  command.reads = {ReadItem{{RoutesIndex, RouteListSubIndex}, MaxRouteListSize, {}, {}, {}}};
  std::optional<ByteString> buffer = CallForData(call, BuildClientRequest(command), err, exit);
  if (!buffer) {
    return std::nullopt;
  }
  std::vector<ObjectReading> readings;
  try {
    readings = SplitReadAnswer(*buffer, 1);
  } catch (const std::out_of_range&) {
    // A malformed answer is turned into a reading with an error code, so the check below reports
    // it like an error from the device.
    readings = {{HuxBadAnswer, ""}};
  }
  if (readings[0].result != Success) {
    err << "the device has no list of routes (object 1003:01 answers "
        << HexCode(readings[0].result) << "); it may run an older version\n";
    exit = ExitSubcommandFailed;
    return std::nullopt;
  }
  std::optional<RouteList> list = DecodeRouteList(readings[0].data);
  if (!list) {
    err << "the list of routes (object 1003:01) is of a layout this client does not know\n";
    // list is empty here, so the return below hands back nothing along with this code.
    exit = ExitNoData;
  }
  return list;
}

ClientExit PrintRoutes(const ClientCommand& command, const ClientCall& call, std::ostream& out,
                       std::ostream& err) {
  ClientExit exit = ExitOk;
  const std::optional<RouteList> list = ReadRouteListOf(call, command.settings, err, exit);
  if (!list) {
    return exit;
  }
  // JSON gives the routes even when routing is off; only the text form replaces them with a
  // message.
  if (command.settings.json) {
    nlohmann::ordered_json routes = nlohmann::ordered_json::array();
    for (const ListedRoute& route : list->routes) {
      routes.push_back(RouteJson(route));
    }
    out << JsonText(routes, 2) << "\n";
  } else if ((list->flags & RouteListRoutingOn) == 0) {
    out << "routing is off on this device (HuxCommunicationEnabled)\n";
  } else {
    PrintRouteLines(*list, out);
  }
  // The test also keeps the unsigned subtraction from wrapping: 70 configured and 64 listed
  // reports 6. The note leaves the exit code as it is.
  if (list->configured > list->routes.size()) {
    err << list->configured - list->routes.size()
        << " more routes are configured than the list has room for\n";
  }
  return exit;
}

ClientExit ReadAllRoutes(const ClientCommand& command, const CallForSettings& callFor,
                         std::ostream& out, std::ostream& err) {
  ClientExit exit = ExitOk;
  const ClientCall gateway = callFor(command.settings);
  const std::optional<RouteList> list = ReadRouteListOf(gateway, command.settings, err, exit);
  if (!list) {
    return exit;
  }
  if (list->routes.empty()) {
    err << "the device routes to no other device\n";
    return ExitSubcommandFailed;
  }
  std::mutex printing;
  std::vector<std::thread> devices;
  // Both vectors have their full size before a thread starts. Each thread writes only element i,
  // which needs no lock as long as nothing resizes them before the joins.
  std::vector<ClientExit> exits(list->routes.size(), ExitOk);
  std::vector<std::optional<DeviceReport>> failed(list->routes.size());
  for (size_t i = 0; i < list->routes.size(); ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    devices.emplace_back([&, i] {
      ClientCommand one = command;
      one.settings.netId = list->routes[i].netId;
      // Each thread gets its own call, made from the gateway's settings, while the target device
      // is set in one.settings. callFor itself is shared, so it must allow calls from several
      // threads at once.
      DeviceReport report = ReadOneDevice(std::move(one), callFor(command.settings));
      exits[i] = report.exit;
      if (!report.json) {
        // Told once all have answered, with what the gateway knows of the route by then.
        failed[i] = std::move(report);
        return;
      }
      std::lock_guard lock(printing);
      PrintDevice(command, list->routes[i], report, out);
    });
  }
  // Once all are joined, exits and failed can be read, and out written, without the mutex.
  for (std::thread& device : devices) {
    device.join();
  }
  // A failure of the second list read is neither told nor counted; the devices' own problems are
  // then printed without route details.
  ClientExit ignored = ExitOk;
  std::ostringstream quiet;
  const std::optional<RouteList> after = ReadRouteListOf(gateway, command.settings, quiet, ignored);
  for (size_t i = 0; i < failed.size(); ++i) {
    if (!failed[i]) {
      continue;
    }
    if (after) {
      // Looked up by net id, since the second list may hold other routes or another order than the
      // first.
      const auto route = std::find_if(after->routes.begin(), after->routes.end(),
                                      [&](auto& r) { return r.netId == list->routes[i].netId; });
      if (route != after->routes.end() && route->lastError != Success) {
        // OneLine runs first so that the added text follows the problem directly and not its line
        // end. The result reads PROBLEM (route STATE, last error CODE NAME: TEXT).
        failed[i]->problem = OneLine(failed[i]->problem) + " (route " +
                             std::string(RouteStateName(route->state)) + ", last error " +
                             ErrorText(*route) + ")";
      }
    }
    PrintDevice(command, list->routes[i], *failed[i], out);
  }
  for (ClientExit device : exits) {
    // std::max compares the codes' values, so when devices fail differently the enum's order
    // decides which code is returned, not the order of the routes.
    exit = std::max(exit, device);
  }
  return exit;
}

} // namespace kvr
