// The host's settings, from the command line and an optional config file of the same
// names ("name = value" lines). A setting given on the command line replaces the file's; a
// list given at all replaces its default.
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

// Forward-secret AEAD suites only: ECDHE with AES-GCM or ChaCha20-Poly1305. An empty
// tls-ciphers setting stands for these.
inline constexpr const char* DefaultTlsCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

// Every setting has a descriptor in config.cpp: its name, the member it sets (whose type says
// how its value is read), whether it is a path, its default, and its texts for --help and the
// man page. A default-made Config holds the descriptors' defaults.
struct Config {
  Config();

  std::vector<ListenAddress> listen;
  std::vector<ExtensionMapping> extensions;
  std::string documentRoot;
  std::string tlsCertificate;
  std::string tlsKey;
  std::string tlsCiphers;
  std::string passwordFile;
  std::string realm;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::size_t maxConnections = 0;
  std::size_t maxConnectionsPerAddress = 0;
  std::size_t maxHeaderBytes = 0;
  std::size_t maxBodyBytes = 0;
  std::size_t bodyMemory = 0; // 0: an eighth of the memory the host may use
  std::chrono::milliseconds headTimeout{};
  std::chrono::milliseconds requestTimeout{};
  std::chrono::milliseconds keepAliveTimeout{};
  std::chrono::milliseconds shutdownTimeout{};
  std::chrono::milliseconds refusalLogPeriod{};
  std::size_t loginCacheSize = 0;
  std::chrono::milliseconds loginCacheTtl{}; // 0: no login cache
  std::size_t threads = 0;
  std::size_t ioThreads = 0; // 0: one per CPU the host may run on
  std::string accessLog;
  std::string errorLog;
  std::string auditLog;
  std::string libraryPath;
  std::string registryFile;
  std::vector<std::string> preload;
  bool showHelp = false;
  bool showVersion = false;
};

// Throws ConfigError naming the bad flag, line or value.
Config ParseCommandLine(const std::vector<std::string>& arguments);
std::string HelpText();
// The man page's OPTIONS section, in man(7) text, from ".SH OPTIONS" up to the next section.
std::string ManualOptions();
// The settings as the rows of a Markdown table, for docs/settings.md.
std::string SettingsTable();

} // namespace kvr
