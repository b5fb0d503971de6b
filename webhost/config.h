// The host's settings, from the command line and an optional config file of the same
// names ("name = value" lines). A setting given on the command line replaces the file's.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr {

class ConfigError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct ListenAddress {
  std::string host;
  unsigned short port = 0;
};

struct ExtensionMapping {
  std::string urlPath;
  std::string library;
};

struct Config {
  std::vector<ListenAddress> listen;
  std::vector<ExtensionMapping> extensions;
  std::string documentRoot;
  std::string tlsCertificate;
  std::string tlsKey;
  std::string tlsCiphers;
  std::string passwordFile;
  std::string realm = "KVRWebService";
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::size_t maxConnections = 10000;
  std::size_t maxConnectionsPerAddress = 64;
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  std::chrono::milliseconds headTimeout{10000};
  std::chrono::milliseconds requestTimeout{30000};
  std::chrono::milliseconds keepAliveTimeout{5000};
  std::chrono::milliseconds shutdownTimeout{10000};
  std::chrono::milliseconds refusalLogPeriod{60000};
  std::size_t threads = 32;
  std::size_t ioThreads = 0; // 0: as many as the machine has cores, at most 4
  std::string accessLog;
  std::string errorLog;
  std::string libraryPath;
  std::string registryFile;
  std::vector<std::string> preload;
  bool showHelp = false;
  bool showVersion = false;
};

// Throws ConfigError naming the bad flag, line or value.
Config ParseCommandLine(const std::vector<std::string>& arguments);
std::string HelpText();

} // namespace kvr
