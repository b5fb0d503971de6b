#include "tools/client_audit.h"

#include "base/file_tail.h"
#include "tools/client_json.h"
#include "wire/device_results.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace kvr {
namespace {

using Json = nlohmann::ordered_json;

std::string Field(const Json& line, const char* name) {
  const auto found = line.find(name);
  if (found == line.end() || found->is_null()) {
    return "-";
  }
  return found->is_string() ? found->get<std::string>() : JsonText(*found);
}

// A value as the trail holds it: a number as it stands, a text quoted, unknown as "?".
std::string ValueField(const Json& line, const char* name) {
  const auto found = line.find(name);
  return found == line.end() || found->is_null() ? "?" : JsonText(*found);
}

bool Matches(const Json& line, const ClientCommand& command) {
  if (!command.auditUser.empty() && Field(line, "user") != command.auditUser) {
    return false;
  }
  return command.auditObject.empty() || Field(line, "object") == command.auditObject ||
         Field(line, "name") == command.auditObject;
}

std::string AuditLineText(const Json& line) {
  std::string text =
      Field(line, "time") + " " + Field(line, "user") + " " + Field(line, "address") + " " +
      Field(line, "net_id") + " " + Field(line, "object") + " " + Field(line, "name") + " " +
      ValueField(line, "old") + " -> " + ValueField(line, "new") + " " + Field(line, "outcome");
  const std::string result = Field(line, "result");
  if (result != "0x00000000") {
    text += " " + result;
    uint32_t code = 0;
    if (std::sscanf(result.c_str(), "0x%8x", &code) == 1) {
      if (const ResultDescription* meaning = DescribeDeviceResult(code)) {
        text += " (" + std::string(meaning->text) + ")";
      } else if (code == WriteAccessDenied) {
        text += " (write access denied for this user)";
      }
    }
  }
  return text;
}

} // namespace

ClientExit PrintWhoAmI(const HttpReply& reply, bool json, std::ostream& out, std::ostream& err) {
  if (!reply.transportError.empty()) {
    err << reply.transportError << "\n";
    return ExitTransport;
  }
  const Json answer = Json::parse(reply.body, nullptr, false);
  if (reply.status != 200 || !answer.is_object()) {
    err << "the device answered GET /whoami with HTTP " << reply.status
        << (reply.status == 404 ? " (a web host of an earlier build)" : "") << "\n";
    return ExitTransport;
  }
  if (json) {
    out << JsonText(answer, 2) << "\n";
    return ExitOk;
  }
  const auto flag = [&](const char* name) { return answer.value(name, false); };
  if (answer.value("user", Json()).is_null()) {
    out << "no login: the device lets every client read and write\n";
  } else {
    out << "user " << Field(answer, "user") << ", role " << Field(answer, "role") << ": "
        << (flag("may_write") ? "reads and writes" : "reads only")
        << (flag("may_read_audit") ? ", may read the audit trail" : "") << "\n";
  }
  out << (flag("audit_trail") ? "the device keeps an audit trail\n"
                              : "the device keeps no audit trail\n");
  return ExitOk;
}

ClientExit PrintAuditTrail(const ClientCommand& command, std::ostream& out, std::ostream& err) {
  errno = 0;
  const auto lines = ReadLastLines(
      command.auditFile, command.auditLast,
      [&](std::string_view text) {
        const Json line = Json::parse(text, nullptr, false);
        return line.is_object() && Matches(line, command);
      },
      std::numeric_limits<std::size_t>::max());
  if (!lines) {
    err << "cannot read " << command.auditFile << ": "
        << (errno != 0 ? std::strerror(errno) : "read failed")
        << " (the audit log is the service's: read it as root or a member of its group, or give "
           "--file)\n";
    return ExitTransport;
  }
  if (command.settings.json) {
    Json list = Json::array();
    for (const std::string& line : *lines) {
      list.push_back(Json::parse(line));
    }
    out << JsonText(list, 2) << "\n";
    return ExitOk;
  }
  for (const std::string& line : *lines) {
    out << AuditLineText(Json::parse(line)) << "\n";
  }
  return ExitOk;
}

} // namespace kvr
