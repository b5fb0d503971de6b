// kvr-webhost: serves ISAPI extensions and static files over HTTP/1.1 and HTTPS.
#include "base/software_version.h"
#include "webhost/audit_routes.h"
#include "webhost/config.h"
#include "webhost/extension_module.h"
#include "webhost/host_context.h"
#include "webhost/host_routes.h"
#include "webhost/library_hooks.h"
#include "webhost/password_file.h"
#include "webhost/server.h"
#include "webhost/service_notify.h"
#include "webhost/startup_checks.h"
#include "webhost/status_routes.h"
#include "webhost/tls_context.h"
#include "wire/object_pattern.h"

#include <dlfcn.h>
#include <malloc.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* VersionText = "kvr-webhost " KVR_SOFTWARE_VERSION;

std::string ReadPasswordLine(bool prompt, const char* text) {
  termios saved{};
  const bool terminal = prompt && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fputs(text, stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

constexpr const char* PasswdUsage =
    "usage: kvr-webhost passwd [--role read|audit|write] [--objects LIST] FILE USER\n"
    "       kvr-webhost passwd --delete FILE USER\n"
    "       kvr-webhost passwd --list FILE\n"
    "The password is read from standard input. Roles: read sends sum reads only, audit also\n"
    "reads the audit trail, write also writes; a new user without --role gets read, a known one\n"
    "keeps its role. --objects holds a user of role write to some objects: IIII:SS or IIII:*\n"
    "joined by commas (2001:*,2002:01), or all.\n";

std::string GrantText(const kvr::Grant& grant) {
  const std::string role(kvr::RoleName(grant.role));
  return grant.writableObjects.empty() ? role : role + " " + grant.writableObjects;
}

int DeleteUser(const std::string& file, const std::string& user) {
  kvr::PasswordFile::DeleteUser(file, user);
  std::cout << "kvr-webhost: removed user '" << user << "' from " << file << "\n";
  return 0;
}

int ListUsers(const std::string& file) {
  for (const kvr::PasswordUser& user : kvr::PasswordFile::ListUsers(file)) {
    std::cout << user.name << " " << GrantText(user.grant) << "\n";
  }
  return 0;
}

// The password comes from standard input (or a prompt), never from the command line, where
// other users could read it.
int SetUser(const std::string& file, const std::string& user, std::optional<kvr::Role> role,
            std::optional<std::string> objects) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  const std::string password = ReadPasswordLine(terminal, "Password: ");
  if (terminal && ReadPasswordLine(true, "Again: ") != password) {
    std::cerr << "kvr-webhost: the passwords differ\n";
    return 1;
  }
  if (password.empty()) {
    std::cerr << "kvr-webhost: empty password refused\n";
    return 1;
  }
  const auto set = kvr::PasswordFile::SetUser(file, user, password, role, std::move(objects));
  const std::string grant = GrantText(set.grant);
  std::cout << "kvr-webhost: "
            << (set.added ? "added user '" + user + "' with role " + grant + " to "
                          : "changed the password of '" + user + "' (role " + grant + ") in ")
            << file << "\n";
  return 0;
}

int RunPasswd(const std::vector<std::string>& arguments) {
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  const std::string option = rest.empty() ? "" : rest.front();
  try {
    if (option == "--delete" && rest.size() == 3) {
      return DeleteUser(rest[1], rest[2]);
    }
    if (option == "--list" && rest.size() == 2) {
      return ListUsers(rest[1]);
    }
    std::optional<kvr::Role> role;
    std::optional<std::string> objects;
    while (rest.size() > 2 && (rest[0] == "--role" || rest[0] == "--objects")) {
      if (rest[0] == "--role") {
        role = kvr::ParseRole(rest[1]);
        if (!role) {
          std::cerr << "kvr-webhost: unknown role '" << rest[1] << "'\n" << PasswdUsage;
          return 2;
        }
      } else if (rest[1] != "all" && !kvr::ParseObjectPatterns(rest[1])) {
        std::cerr << "kvr-webhost: --objects '" << rest[1] << "' is no list of IIII:SS or IIII:*\n"
                  << PasswdUsage;
        return 2;
      } else {
        objects = rest[1];
      }
      rest.erase(rest.begin(), rest.begin() + 2);
    }
    if (rest.size() != 2 || rest.front().rfind("--", 0) == 0) {
      std::cerr << PasswdUsage;
      return 2;
    }
    return SetUser(rest[0], rest[1], role, std::move(objects));
  } catch (const std::exception& error) {
    std::cerr << "kvr-webhost: " << error.what() << "\n";
    return 1;
  }
}

struct Preloaded {
  std::vector<void*> handles;
  ~Preloaded() {
    for (void* handle : handles) {
      dlclose(handle);
    }
  }
};

std::string UrlOf(const boost::asio::ip::tcp::endpoint& endpoint, bool secure) {
  const auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) {
    host = "[" + host + "]";
  }
  return std::string(secure ? "https" : "http") + "://" + host + ":" +
         std::to_string(endpoint.port());
}

struct HostLogs {
  kvr::ErrorLog& errorLog;
  kvr::AccessLog& accessLog;
  kvr::AuditLog& auditLog;
};

void ReopenLogs(const HostLogs& logs) {
  kvr::ErrorLog& errorLog = logs.errorLog;
  const bool reopened = errorLog.Reopen() && logs.accessLog.Reopen() && logs.auditLog.Reopen();
  errorLog.Write(reopened ? "reopened the log files on SIGHUP"
                          : "cannot reopen a log file on SIGHUP; writing on to the old one");
}

// Waits for SIGINT or SIGTERM, reopening the logs on every SIGHUP meanwhile: a reload for
// the service manager.
int WaitForStop(const sigset_t& signals, const HostLogs& logs) {
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received != SIGHUP) {
      return received;
    }
    kvr::NotifyServiceReloading();
    ReopenLogs(logs);
    kvr::NotifyServiceReloaded();
  }
}

// Stops the server on a thread of its own, so that a second SIGINT or SIGTERM can end the
// process at once. False when calls were still running after the shutdown timeout.
bool StopServer(kvr::Server& server, const kvr::Config& config, const sigset_t& signals,
                const HostLogs& logs) {
  std::promise<bool> stopped;
  auto result = stopped.get_future();
  std::thread stopper([&] { stopped.set_value(server.Stop(config.shutdownTimeout)); });
  const timespec poll{0, 50 * 1000 * 1000};
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const int received = sigtimedwait(&signals, nullptr, &poll);
    if (received == SIGHUP) {
      ReopenLogs(logs);
    } else if (received > 0) {
      logs.errorLog.Write("second stop signal: exiting at once, without waiting for running calls");
      std::_Exit(1);
    }
  }
  stopper.join();
  return result.get();
}

int RunHost(const kvr::Config& config) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocked before any thread starts, so that only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  kvr::CheckStartupSettings(config);
  kvr::ErrorLog errorLog(config.errorLog);
  kvr::AccessLog accessLog(config.accessLog);
  // Under the service, standard error is the journal: the trail goes there as well.
  const bool service = kvr::IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
  kvr::AuditLog auditLog(config.auditLog, service, errorLog);
  const HostLogs logs{errorLog, accessLog, auditLog};
  for (const std::string& warning : kvr::StartupWarnings(config)) {
    errorLog.Write("warning: " + warning);
  }
  if (!config.libraryPath.empty()) {
    setenv("KVR_LIBRARY_PATH", config.libraryPath.c_str(), 1);
  }
  if (!config.registryFile.empty()) {
    setenv("KVR_REGISTRY_FILE", config.registryFile.c_str(), 1);
  }

  std::vector<std::unique_ptr<kvr::ExtensionModule>> modules;
  kvr::HostContext host{config, errorLog, accessLog, {}, {}};
  host.auditLog = auditLog.Enabled() ? &auditLog : nullptr;
  kvr::OfferLibraryHooks(errorLog, host.metrics);
  // The libraries may still write while the extensions unload; the log outlives them.
  struct Withdraw {
    ~Withdraw() { kvr::WithdrawLibraryHooks(); }
  } withdraw;
  std::unique_ptr<boost::asio::ssl::context> tls;
  if (!config.tlsCertificate.empty()) {
    tls = kvr::MakeServerTlsContext(config.tlsCertificate, config.tlsKey,
                                    config.tlsCiphers.empty() ? kvr::DefaultTlsCiphers
                                                              : config.tlsCiphers);
  }
  // The addresses are taken before any extension loads: a port in use ends the start before
  // an extension has done anything.
  kvr::Server server(host, tls.get());

  Preloaded preloaded;
  for (const auto& library : config.preload) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      throw kvr::ExtensionLoadError("cannot preload " + library + ": " + dlerror());
    }
    preloaded.handles.push_back(handle);
  }
  for (const auto& mapping : config.extensions) {
    modules.push_back(std::make_unique<kvr::ExtensionModule>(mapping.library));
    host.extensions.push_back({mapping.urlPath, modules.back().get()});
    errorLog.Write("extension " + mapping.urlPath + " -> " + mapping.library + " (" +
                   modules.back()->Description() + ")");
  }
  kvr::AddStatusRoutes(host.router, host.metrics);
  kvr::AddAuditRoutes(host.router, host.auditLog, !config.passwordFile.empty());
  kvr::AddHostRoutes(host.router, host);
  // The sockets already listen; they are read here before the accept thread may close them.
  std::string listening = "listening on";
  for (const auto& endpoint : server.LocalEndpoints()) {
    errorLog.Write("listening on " + UrlOf(endpoint, tls != nullptr));
    listening.append(" ").append(UrlOf(endpoint, tls != nullptr));
  }
  server.Start();
  kvr::NotifyServiceReady(listening);
  const int received = WaitForStop(signals, logs);
  errorLog.Write(std::string("shutting down on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
  kvr::NotifyServiceStopping();
  if (!StopServer(server, config, signals, logs)) {
    // Unloading under a running request would pull its code away: leave without it.
    errorLog.Write("requests still running after the shutdown timeout; exiting without unload");
    std::_Exit(1);
  }
  modules.clear();
  errorLog.Write("stopped");
  return 0;
}

// Request bodies of megabytes are mapped for themselves and go back to the system when freed.
// Left to itself, glibc raises this threshold after the first such free and keeps the memory
// in the arena of every thread that served a large request.
void KeepLargeBuffersOutOfTheArenas() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

} // namespace

int main(int argc, char** argv) {
  KeepLargeBuffersOutOfTheArenas();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments.front() == "passwd") {
    return RunPasswd(arguments);
  }
  try {
    const kvr::Config config = kvr::ParseCommandLine(arguments);
    if (config.showHelp) {
      std::cout << kvr::HelpText();
      return 0;
    }
    if (config.showVersion) {
      std::cout << VersionText << "\n";
      return 0;
    }
    return RunHost(config);
  } catch (const kvr::ConfigError& error) {
    std::cerr << "kvr-webhost: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "kvr-webhost: " << error.what() << "\n";
    return 1;
  }
}
