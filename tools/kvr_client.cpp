// kvr-client: reads and writes device objects through the ReadWrite web service.
#include "soap/read_write_call.h"
#include "tools/client_answer.h"
#include "tools/client_command.h"
#include "tools/client_http.h"
#include "tools/client_password.h"
#include "tools/client_request.h"

#include <curl/curl.h>

#include <iostream>
#include <sstream>

namespace kvr {
namespace {

ClientExit Run(const ClientCommand& command) {
  std::optional<std::string> password;
  if (command.settings.user) {
    password = ClientPassword(*command.settings.user);
    if (!password) {
      std::cerr << "kvr-client: no password for " << *command.settings.user
                << ": set KVR_PASSWORD or run on a terminal\n";
      return ExitUsage;
    }
  }
  const std::string envelope = BuildReadWriteCall(BuildClientRequest(command));
  const HttpReply reply = PostEnvelope(command.settings, password, envelope);
  if (!reply.transportError.empty()) {
    std::cerr << "kvr-client: " << command.settings.url << ": " << reply.transportError << "\n";
    return ExitTransport;
  }
  if (reply.status != 200) {
    std::cerr << "kvr-client: " << command.settings.url << " answered HTTP " << reply.status;
    if (reply.status == 401) {
      std::cerr << " (authentication required or refused: check --user and the password)";
    }
    std::cerr << "\n";
    return ExitTransport;
  }
  std::ostringstream problem;
  const ClientExit exit = ReportAnswer(command, reply.body, std::cout, problem);
  if (!problem.str().empty()) {
    std::cerr << "kvr-client: " << problem.str();
  }
  return exit;
}

} // namespace
} // namespace kvr

int main(int argc, char** argv) {
  using namespace kvr;
  ClientCommand command;
  try {
    command = ParseClientCommand(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "kvr-client: " << error.what() << "\n";
    return ExitUsage;
  }
  if (command.action == ClientAction::Help) {
    std::cout << ClientUsage;
    return ExitOk;
  }
  if (command.action == ClientAction::Version) {
    std::cout << "kvr-client " KVR_SOFTWARE_VERSION "\n";
    return ExitOk;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::cerr << "kvr-client: libcurl cannot start\n";
    return ExitTransport;
  }
  const ClientExit exit = Run(command);
  curl_global_cleanup();
  return exit;
}
