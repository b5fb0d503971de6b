#include "webhost/config.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace kvr {

namespace {

namespace fs = std::filesystem;

struct Setting {
  const char* name;
  const char* argument; // nullptr for a flag without value
  const char* help;
};

constexpr Setting Settings[] = {
    {"config", "FILE", "read settings from FILE (lines of name = value, # comments)"},
    {"listen", "HOST:PORT",
     "listen on this address; repeatable; default 127.0.0.1:8080 ([::1]:PORT for IPv6)"},
    {"extension", "[URL=]LIBRARY",
     "map URL (default /KVRWebService.dll) to an ISAPI extension library; repeatable"},
    {"document-root", "DIR", "serve static files from DIR (off when unset)"},
    {"tls-cert", "FILE", "serve HTTPS with this PEM certificate chain (needs --tls-key)"},
    {"tls-key", "FILE", "the PEM private key of --tls-cert"},
    {"tls-ciphers", "LIST",
     "TLS 1.2 suites as an OpenSSL cipher list (default: forward-secret AEAD only, "
     "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL)"},
    {"password-file", "FILE", "require HTTP Basic authentication against FILE (see passwd)"},
    {"realm", "TEXT", "the authentication realm (default KVRWebService)"},
    {"allow", "CIDR", "accept only clients in these networks; repeatable"},
    {"deny", "CIDR", "refuse clients in these networks; repeatable; wins over allow"},
    {"max-connections", "N", "connections open at once (default 10000)"},
    {"max-connections-per-address", "N",
     "connections open at once from one client address (default 64)"},
    {"max-header-bytes", "N", "largest request head, request line and fields (default 16384)"},
    {"max-body-bytes", "N", "largest request body, chunked or not (default 16777216)"},
    {"head-timeout", "SECONDS",
     "deadline for a new connection's first byte and for a request's head (default 10)"},
    {"request-timeout", "SECONDS",
     "deadline for a whole request, first byte to end of body, and for its answer (default 30)"},
    {"keep-alive-timeout", "SECONDS", "how long an idle connection stays open (default 5)"},
    {"shutdown-timeout", "SECONDS", "how long running calls may finish at exit (default 10)"},
    {"refusal-log-period", "SECONDS",
     "a refusal is logged once per client address and reason in this time (default 60)"},
    {"threads", "N", "extension calls and password checks running at once (default 32)"},
    {"io-threads", "N", "event loops that serve the connections (default: cores, at most 4)"},
    {"access-log", "FILE", "write the access log in common log format ('-': stderr)"},
    {"error-log", "FILE", "write the error log to FILE (default: standard error)"},
    {"library-path", "DIR", "set KVR_LIBRARY_PATH, where the extension finds its libraries"},
    {"registry-file", "FILE", "set KVR_REGISTRY_FILE, the extension's registry file"},
    {"preload", "LIBRARY", "keep this library loaded for the host's life; repeatable"},
    {"help", nullptr, "show this text (also -h)"},
    {"version", nullptr, "show the version (also -V)"},
};

const Setting* FindSetting(const std::string& name) {
  for (const auto& setting : Settings) {
    if (name == setting.name) {
      return &setting;
    }
  }
  return nullptr;
}

std::size_t ParseCount(const std::string& name, const std::string& value) {
  if (value.empty() || value.size() > 12 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoull(value) == 0) {
    throw ConfigError(name + ": expected a positive whole number, got '" + value + "'");
  }
  return static_cast<std::size_t>(std::stoull(value));
}

std::chrono::milliseconds ParseSeconds(const std::string& name, const std::string& value) {
  std::size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != value.size() || !(seconds > 0) || seconds > 86400) {
    throw ConfigError(name + ": expected seconds between 0 and 86400, got '" + value + "'");
  }
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

// The realm goes into a quoted header value.
std::string ParseRealm(const std::string& value) {
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7F;
  });
  if (value.empty() || !plain) {
    throw ConfigError("realm: expected printable text without quotes or backslashes");
  }
  return value;
}

ListenAddress ParseListen(const std::string& value) {
  const auto colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw ConfigError("listen: expected HOST:PORT, got '" + value + "'");
  }
  std::string host = value.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = value.substr(colon + 1);
  const bool digits =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoul(port) > 65535) {
    throw ConfigError("listen: bad port in '" + value + "'");
  }
  return {host, static_cast<unsigned short>(std::stoul(port))};
}

ExtensionMapping ParseExtension(const std::string& value) {
  const auto equals = value.find('=');
  ExtensionMapping mapping{"/KVRWebService.dll", value};
  if (equals != std::string::npos) {
    mapping = {value.substr(0, equals), value.substr(equals + 1)};
  }
  if (mapping.urlPath.empty() || mapping.urlPath.front() != '/' || mapping.library.empty() ||
      mapping.urlPath.find_first_of("?# ") != std::string::npos) {
    throw ConfigError("extension: expected [/URL=]LIBRARY, got '" + value + "'");
  }
  return mapping;
}

class Builder {
public:
  explicit Builder(Config& config) : config_(config) {}

  // Values from the config file come first; single values given on the command line replace
  // them, so those are applied with overwrite and remembered.
  void Apply(const std::string& name, std::string value, const fs::path& base, bool fromFile) {
    const bool isPath = name == "document-root" || name == "tls-cert" || name == "tls-key" ||
                        name == "password-file" || name == "access-log" || name == "error-log" ||
                        name == "library-path" || name == "registry-file" || name == "preload";
    if (isPath && value != "-" && !value.empty() && value.front() != '/') {
      value = (base / value).lexically_normal().string();
    }
    if (fromFile && commandLine_.count(name) != 0) {
      return;
    }
    if (!fromFile) {
      commandLine_.insert(name);
    }
    Store(name, value, base);
  }

private:
  void Store(const std::string& name, const std::string& value, const fs::path& base) {
    if (name == "listen") {
      config_.listen.push_back(ParseListen(value));
    } else if (name == "extension") {
      auto mapping = ParseExtension(value);
      // Relative to the working directory or the config file, so dlopen never searches.
      if (mapping.library.front() != '/') {
        mapping.library = (base / mapping.library).lexically_normal().string();
      }
      config_.extensions.push_back(mapping);
    } else if (name == "allow") {
      config_.allow.push_back(value);
    } else if (name == "deny") {
      config_.deny.push_back(value);
    } else if (name == "preload") {
      config_.preload.push_back(value);
    } else {
      StoreSingle(name, value);
    }
  }

  void StoreSingle(const std::string& name, const std::string& value) {
    const std::map<std::string, std::function<void()>> setters{
        {"document-root", [&] { config_.documentRoot = value; }},
        {"tls-cert", [&] { config_.tlsCertificate = value; }},
        {"tls-key", [&] { config_.tlsKey = value; }},
        {"tls-ciphers", [&] { config_.tlsCiphers = value; }},
        {"password-file", [&] { config_.passwordFile = value; }},
        {"realm", [&] { config_.realm = ParseRealm(value); }},
        {"max-connections", [&] { config_.maxConnections = ParseCount(name, value); }},
        {"max-connections-per-address",
         [&] { config_.maxConnectionsPerAddress = ParseCount(name, value); }},
        {"max-header-bytes", [&] { config_.maxHeaderBytes = ParseCount(name, value); }},
        {"max-body-bytes", [&] { config_.maxBodyBytes = ParseCount(name, value); }},
        {"head-timeout", [&] { config_.headTimeout = ParseSeconds(name, value); }},
        {"request-timeout", [&] { config_.requestTimeout = ParseSeconds(name, value); }},
        {"keep-alive-timeout", [&] { config_.keepAliveTimeout = ParseSeconds(name, value); }},
        {"shutdown-timeout", [&] { config_.shutdownTimeout = ParseSeconds(name, value); }},
        {"refusal-log-period", [&] { config_.refusalLogPeriod = ParseSeconds(name, value); }},
        {"threads", [&] { config_.threads = ParseCount(name, value); }},
        {"io-threads", [&] { config_.ioThreads = ParseCount(name, value); }},
        {"access-log", [&] { config_.accessLog = value; }},
        {"error-log", [&] { config_.errorLog = value; }},
        {"library-path", [&] { config_.libraryPath = value; }},
        {"registry-file", [&] { config_.registryFile = value; }},
    };
    setters.at(name)();
  }

  Config& config_;
  std::set<std::string> commandLine_;
};

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

void ReadConfigFile(const std::string& path, Builder& builder) {
  std::ifstream in(path);
  if (!in) {
    throw ConfigError("cannot read config file " + path);
  }
  const fs::path base = fs::absolute(path).parent_path();
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    line = Trim(line);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const auto equals = line.find('=');
    const std::string where = path + " line " + std::to_string(lineNumber) + ": ";
    const std::string name = Trim(line.substr(0, equals));
    const Setting* setting = FindSetting(name);
    if (equals == std::string::npos || setting == nullptr || setting->argument == nullptr ||
        name == "config") {
      throw ConfigError(where + "expected a setting as 'name = value'");
    }
    try {
      builder.Apply(name, Trim(line.substr(equals + 1)), base, true);
    } catch (const ConfigError& error) {
      throw ConfigError(where + error.what());
    }
  }
}

} // namespace

Config ParseCommandLine(const std::vector<std::string>& arguments) {
  std::vector<std::pair<std::string, std::string>> given;
  std::string configFile;
  Config config;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    if (name == "-h" || name == "-V") {
      name = name == "-h" ? "--help" : "--version";
    }
    if (name.rfind("--", 0) != 0) {
      throw ConfigError("unexpected argument '" + name + "' (see --help)");
    }
    name = name.substr(2);
    std::string value;
    const auto equals = name.find('=');
    const bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Setting* setting = FindSetting(name);
    if (setting == nullptr) {
      throw ConfigError("unknown option --" + name + " (see --help)");
    }
    if (setting->argument == nullptr) {
      if (inlineValue) {
        throw ConfigError("--" + name + " takes no value");
      }
      (name == "help" ? config.showHelp : config.showVersion) = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= arguments.size()) {
        throw ConfigError("--" + name + " needs a value: " + setting->argument);
      }
      value = arguments[++i];
    }
    if (name == "config") {
      configFile = value;
    } else {
      given.emplace_back(name, value);
    }
  }
  Builder builder(config);
  for (const auto& [name, value] : given) {
    builder.Apply(name, value, fs::current_path(), false);
  }
  if (!configFile.empty()) {
    ReadConfigFile(configFile, builder);
  }
  if (config.listen.empty()) {
    config.listen.push_back({"127.0.0.1", 8080});
  }
  if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
    throw ConfigError("--tls-cert and --tls-key go together");
  }
  return config;
}

std::string HelpText() {
  std::string text = "Usage: kvr-webhost [OPTIONS]\n"
                     "       kvr-webhost passwd FILE USER   (password read from standard input)\n"
                     "       kvr-webhost passwd --delete FILE USER\n"
                     "\nServes ISAPI extensions and static files over HTTP/1.1.\n\nOptions:\n";
  for (const auto& setting : Settings) {
    std::string flag = std::string("  --") + setting.name;
    if (setting.argument != nullptr) {
      flag += std::string(" ") + setting.argument;
    }
    flag.resize(std::max<std::size_t>(flag.size() + 1, 34), ' ');
    text += flag + setting.help + "\n";
  }
  text += "\nSignals: SIGINT or SIGTERM stop the host after running calls (a second one stops it "
          "at once);\nSIGHUP reopens the log files.\n";
  return text;
}

} // namespace kvr
