#include "tools/client_watch.h"

#include "tools/client_json.h"
#include "tools/client_request.h"
#include "wire/device_results.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvr {
namespace {

using Clock = std::chrono::steady_clock;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[24];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string ChangeLine(const std::string& time, const ReadItem& item, const ObjectReading& reading,
                       bool json) {
  if (json) {
    nlohmann::ordered_json line = {{"time", time}};
    line.update(ReadingJson(item, reading));
    return JsonText(line);
  }
  std::string line = time + " " + item.object.Name();
  if (!item.name.empty()) {
    line += " " + item.name;
  }
  if (reading.result != Success) {
    const ResultDescription* meaning = DescribeDeviceResult(reading.result);
    return line + " " + HexCode(reading.result) +
           (meaning != nullptr ? " (" + std::string(meaning->text) + ")" : "");
  }
  return line + " " + ValueText(item, reading.data);
}

// Waits until the next read is due, in short steps so that a stop is seen at once.
bool WaitUnlessStopped(Clock::time_point due, const std::function<bool()>& stopRequested) {
  while (Clock::now() < due) {
    if (stopRequested()) {
      return false;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(100)));
  }
  return !stopRequested();
}

} // namespace

ClientExit WatchObjects(const ClientCommand& command, const ClientCall& call,
                        const std::function<bool()>& stopRequested, std::ostream& out,
                        std::ostream& err) {
  const ReadWriteRequest request = BuildClientRequest(command);
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(command.intervalSeconds));
  std::vector<std::optional<ObjectReading>> last(command.reads.size());
  ClientExit exit = ExitOk;
  Clock::time_point due = Clock::now();
  for (uint64_t round = 0; !command.watchCount || round < *command.watchCount; ++round) {
    if (!WaitUnlessStopped(due, stopRequested)) {
      break;
    }
    due = std::max(due + interval, Clock::now());
    std::ostringstream problem;
    auto buffer = CallForData(call, request, problem, exit);
    if (!buffer) {
      err << "kvr-client: " << UtcNow() << " " << problem.str() << std::flush;
      continue;
    }
    try {
      const auto readings = SplitReadAnswer(*buffer, command.reads.size());
      const std::string time = UtcNow();
      exit = ExitOk;
      for (size_t i = 0; i < readings.size(); ++i) {
        if (last[i] != readings[i]) {
          out << ChangeLine(time, command.reads[i], readings[i], command.settings.json) << "\n";
          last[i] = readings[i];
        }
        exit = readings[i].result == Success ? exit : ExitSubcommandFailed;
      }
      out.flush();
    } catch (const std::out_of_range&) {
      err << "the answer's read buffer is shorter than its result entries say\n";
      exit = ExitNoData;
    }
  }
  return exit;
}

} // namespace kvr
