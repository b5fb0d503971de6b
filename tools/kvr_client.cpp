// kvr-client: reads and writes device objects through the ReadWrite web service.
#include "base/software_version.h"
#include "tools/client_answer.h"
#include "tools/client_audit.h"
#include "tools/client_command.h"
#include "tools/client_directory.h"
#include "tools/client_fleet.h"
#include "tools/client_password.h"
#include "tools/client_request.h"
#include "tools/client_session.h"
#include "tools/client_watch.h"

#include <curl/curl.h>

#include <csignal>
#include <iostream>
#include <sstream>

namespace kvr {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
  stopRequested = 1;
}

// Prints what a prefix-less stream collected, as the program's own message.
void ReportProblems(const std::ostringstream& problems) {
  std::istringstream lines(problems.str());
  for (std::string line; std::getline(lines, line);) {
    std::cerr << "kvr-client: " << line << "\n";
  }
}

// Lists the directory, or resolves the names the command gives; ExitOk to go on.
ClientExit ResolveThroughDirectory(ClientCommand& command, const ClientCall& call,
                                   std::ostream& problems, bool& done) {
  ClientExit exit = ExitOk;
  auto directory = ReadDeviceDirectory(call, command.settings, problems, exit);
  if (!directory) {
    return exit;
  }
  if (command.action == ClientAction::List) {
    PrintDirectory(FilterDirectory(*directory, command.filter), command.settings.json, std::cout);
    done = true;
    return ExitOk;
  }
  try {
    ResolveNames(command, *directory);
  } catch (const UsageError& error) {
    problems << error.what() << "\n";
    return ExitUsage;
  }
  return ExitOk;
}

ClientExit Run(ClientCommand& command) {
  // The trail of a local installation is a file: no device is asked.
  if (command.action == ClientAction::Audit) {
    std::ostringstream problems;
    const ClientExit exit = PrintAuditTrail(command, std::cout, problems);
    ReportProblems(problems);
    return exit;
  }
  std::optional<std::string> password;
  if (command.settings.user) {
    password = ClientPassword(*command.settings.user);
    if (!password) {
      std::cerr << "kvr-client: no password for " << *command.settings.user
                << ": set KVR_PASSWORD or run on a terminal\n";
      return ExitUsage;
    }
  }
  if (command.action == ClientAction::WhoAmI) {
    std::ostringstream problems;
    const ClientExit exit = PrintWhoAmI(GetHostPage(command.settings, password, "/whoami"),
                                        command.settings.json, std::cout, problems);
    ReportProblems(problems);
    return exit;
  }
  if (command.allRoutes || command.action == ClientAction::Routes) {
    std::ostringstream problems;
    const ClientExit exit =
        command.allRoutes ? ReadAllRoutes(
                                command,
                                [&password](const ClientSettings& settings) {
                                  return ServiceCall(settings, password);
                                },
                                std::cout, problems)
                          : PrintRoutes(command, ServiceCall(command.settings, std::move(password)),
                                        std::cout, problems);
    ReportProblems(problems);
    return exit;
  }
  const ClientCall call = ServiceCall(command.settings, std::move(password));
  std::ostringstream problems;
  bool done = false;
  ClientExit exit =
      command.NeedsDirectory() ? ResolveThroughDirectory(command, call, problems, done) : ExitOk;
  if (exit == ExitOk && !done && command.action == ClientAction::Watch) {
    ReportProblems(problems);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    // A watch tells each failed read as it happens.
    return WatchObjects(
        command, call, [] { return stopRequested != 0; }, std::cout, std::cerr);
  }
  if (exit == ExitOk && !done) {
    const CallReply reply = call(BuildClientRequest(command), problems);
    exit =
        reply.exit != ExitOk ? reply.exit : ReportAnswer(command, reply.body, std::cout, problems);
  }
  ReportProblems(problems);
  return exit;
}

} // namespace
} // namespace kvr

int main(int argc, char** argv) {
  using namespace kvr;
  ClientCommand command;
  try {
    command = ParseClientCommand(std::vector<std::string_view>(argv + 1, argv + argc),
                                 ClientEnvironmentOfProcess());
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
