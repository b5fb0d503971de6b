/*
 * Turns the command line and an optional config file into a Config, and prints the same settings
 * as help, Markdown and man page text. The Settings table drives all of it: a row holds the
 * setting's name, the Config member it fills and its texts, and the member's type picks the parser
 * in Store. ParseCommandLine collects the options, applies them through a Builder, lets the config
 * file fill in what they left open, and last checks settings against each other. Input that does
 * not parse ends in a ConfigError.
 */
#include "webhost/config.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kvr {

namespace {

namespace fs = std::filesystem;

// The member a setting fills; its type says how the value is read. A list is repeatable.
using SettingTarget =
    std::variant<std::monostate, bool Config::*, std::string Config::*, std::size_t Config::*,
                 std::chrono::milliseconds Config::*, std::vector<std::string> Config::*,
                 std::vector<ListenAddress> Config::*, std::vector<ExtensionMapping> Config::*>;

// One row of Settings. The members have defaults so that a row names just what it needs;
// designated initializers must follow the order of declaration, so moving a member here means
// reordering the rows.
struct SettingDescriptor {
  std::string_view name{};
  std::string_view argument{};     // the value's placeholder; empty for a flag
  SettingTarget target{};          // monostate: the config file itself
  bool isPath = false;             // relative: from the working directory, or the config file's
  std::string_view defaultValue{}; // as it would be given; a default-made Config holds it
  std::string_view whenUnset{};    // what an unset setting without a default value means
  std::string_view help{};         // the line of --help
  std::string_view manual{};       // the man page's paragraph, man(7) text
  char shortFlag = 0;              // -h for --help
  bool zeroTurnsOff = false;       // seconds: 0 is a value too
  // Checks a text value beyond its type; throws ConfigError.
  void (*check)(const std::string& value) = nullptr;
};

// The realm goes into a quoted header value.
void CheckRealm(const std::string& value) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and fail
  // the test against 0x20. Control characters are refused because a line break would end the
  // header field, and a quote or backslash would change where the quoted value ends.
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7F;
  });
  if (value.empty() || !plain) {
    throw ConfigError("realm: expected printable text without quotes or backslashes");
  }
}

// The parser, the help, the Markdown table and the man page all walk this table, so a new row
// shows up in each of them, in the order given here. A row without an argument is a flag. Default
// values are text that takes the same way through Store as a user's value, so one that does not
// parse makes the Config constructor throw.
const SettingDescriptor Settings[] = {
    {.name = "config",
     .argument = "FILE",
     .help = "read settings from FILE (lines of name = value, # comments)",
     .manual = R"(Read settings from
.IR FILE .)"},
    {.name = "listen",
     .argument = "HOST:PORT",
     .target = &Config::listen,
     .defaultValue = "127.0.0.1:8080",
     .help = "listen on this address ([::1]:PORT for IPv6)",
     .manual = R"(Listen on this address.
.I HOST
is an IPv4 address, an IPv6 address in brackets
.RI ( [::1]:8080 ),
or a host name, which is resolved once at start-up: the host listens on every
address it resolves to.
.I 0.0.0.0
and
.I [::]
listen on every interface of that family.
Port 0 takes a free port; the log names the one taken.)"},
    {.name = "extension",
     .argument = "[URL=]LIBRARY",
     .target = &Config::extensions,
     .help = "map URL (default /KVRWebService.dll) to an ISAPI extension library",
     .manual = R"(Serve the ISAPI extension
.I LIBRARY
at
.I URL
(default
.IR /KVRWebService.dll ).)"},
    {.name = "document-root",
     .argument = "DIR",
     .target = &Config::documentRoot,
     .isPath = true,
     .whenUnset = "no static files",
     .help = "serve static files from DIR",
     .manual = R"(Serve static files from
.IR DIR .)"},
    {.name = "tls-cert",
     .argument = "FILE",
     .target = &Config::tlsCertificate,
     .isPath = true,
     .whenUnset = "plain HTTP",
     .help = "serve HTTPS with this PEM certificate chain (needs --tls-key)",
     .manual = R"(Serve HTTPS with this PEM certificate chain; it needs
.BR \-\-tls\-key .)"},
    {.name = "tls-key",
     .argument = "FILE",
     .target = &Config::tlsKey,
     .isPath = true,
     .help = "the PEM private key of --tls-cert",
     .manual = R"(The PEM private key of
.BR \-\-tls\-cert .)"},
    {.name = "tls-ciphers",
     .argument = "LIST",
     .target = &Config::tlsCiphers,
     .defaultValue = DefaultTlsCiphers,
     .help = "TLS 1.2 suites as an OpenSSL cipher list",
     .manual = R"(The TLS 1.2 suites, as an OpenSSL cipher list; the default has forward-secret AEAD
suites only. TLS 1.3 keeps the suites OpenSSL offers; clients cannot renegotiate.)"},
    {.name = "password-file",
     .argument = "FILE",
     .target = &Config::passwordFile,
     .isPath = true,
     .whenUnset = "no authentication",
     .help = "require HTTP Basic authentication against FILE (see passwd)",
     .manual = R"(Require HTTP Basic authentication against
.IR FILE ,
made with
.BR "kvr-webhost passwd" .
Over plain HTTP the passwords cross the network readable; the host warns at start-up.)"},
    {.name = "realm",
     .argument = "TEXT",
     .target = &Config::realm,
     .defaultValue = "KVRWebService",
     .help = "the authentication realm",
     .manual = "The authentication realm.",
     .check = &CheckRealm},
    {.name = "login-cache-size",
     .argument = "N",
     .target = &Config::loginCacheSize,
     .defaultValue = "1024",
     .help = "logins remembered after their password check, least recently used out",
     .manual = R"(Logins remembered after their password check, so that a client sending the same
credentials with every request costs one password hash, not one per request; when full, the
least recently used go first. The cache holds the user, the role and a keyed hash of user and
password under a key drawn at start-up, never the password.)"},
    {.name = "login-cache-ttl",
     .argument = "SECONDS",
     .target = &Config::loginCacheTtl,
     .defaultValue = "300",
     .help = "how long a remembered login holds without a password check; 0 turns the cache off",
     .manual = R"(How long a remembered login holds without a password check, from that check;
.I 0
turns the cache off. A change of the password file drops every remembered login at once, and a
wrong password is never remembered: it is checked and slowed down as before. A login from an
address that waits for failed logins is checked in full.)",
     .zeroTurnsOff = true},
    {.name = "allow",
     .argument = "CIDR",
     .target = &Config::allow,
     .whenUnset = "every client",
     .help = "accept only clients in these networks",
     .manual = "Accept only clients in these networks."},
    {.name = "deny",
     .argument = "CIDR",
     .target = &Config::deny,
     .help = "refuse clients in these networks; wins over allow",
     .manual = R"(Refuse clients in these networks, also those that
.B \-\-allow
accepts.)"},
    {.name = "max-connections",
     .argument = "N",
     .target = &Config::maxConnections,
     .defaultValue = "10000",
     .help = "connections open at once",
     .manual = "Connections open at once."},
    {.name = "max-connections-per-address",
     .argument = "N",
     .target = &Config::maxConnectionsPerAddress,
     .defaultValue = "64",
     .help = "connections open at once from one client address",
     .manual = "Connections open at once from one client address."},
    {.name = "max-header-bytes",
     .argument = "N",
     .target = &Config::maxHeaderBytes,
     .defaultValue = "16384",
     .help = "largest request head, request line and fields",
     .manual = "The limit of a request's whole head, its request line and fields, in bytes."},
    {.name = "max-body-bytes",
     .argument = "N",
     .target = &Config::maxBodyBytes,
     .defaultValue = "16777216",
     .help = "largest request body, chunked or not",
     .manual = "The limit of a request's body, chunked or not, in bytes."},
    {.name = "body-memory",
     .argument = "N",
     .target = &Config::bodyMemory,
     .whenUnset = "an eighth of the memory the host may use",
     .help = "bytes that request bodies may hold in memory at once, all connections together",
     .manual = R"(The bytes that request bodies may hold in memory at once, all connections
together; at least
.BR \-\-max\-body\-bytes .
A body beyond 64 KiB takes its room before it is read; one that finds none waits, its bytes
left in the socket, and after 5 seconds is answered 503 with Retry-After. The memory the host
may use is the machine's, or its control group's limit when that is lower.)"},
    {.name = "head-timeout",
     .argument = "SECONDS",
     .target = &Config::headTimeout,
     .defaultValue = "10",
     .help = "deadline for a new connection's first byte and for a request's head",
     .manual = "The deadline of a new connection's first byte and of a request's head."},
    {.name = "request-timeout",
     .argument = "SECONDS",
     .target = &Config::requestTimeout,
     .defaultValue = "30",
     .help = "deadline for a whole request, first byte to end of body, and for its answer",
     .manual =
         R"(The deadline of a whole request, from its first byte to the end of its body, and of its
answer.)"},
    {.name = "keep-alive-timeout",
     .argument = "SECONDS",
     .target = &Config::keepAliveTimeout,
     .defaultValue = "5",
     .help = "how long an idle connection stays open",
     .manual = "How long an idle connection stays open."},
    {.name = "shutdown-timeout",
     .argument = "SECONDS",
     .target = &Config::shutdownTimeout,
     .defaultValue = "10",
     .help = "how long running calls may finish at exit",
     .manual = "How long running calls may finish when the host stops."},
    {.name = "refusal-log-period",
     .argument = "SECONDS",
     .target = &Config::refusalLogPeriod,
     .defaultValue = "60",
     .help = "a refusal is logged once per client address and reason in this time",
     .manual =
         R"(A refusal (a cap, a deadline, the access list, a failed login) is logged once per client
address and reason in this time.)"},
    {.name = "threads",
     .argument = "N",
     .target = &Config::threads,
     .defaultValue = "32",
     .help = "extension calls and password checks running at once",
     .manual =
         R"(Extension calls and password checks running at once. Idle and slow connections hold no
thread.)"},
    {.name = "io-threads",
     .argument = "N",
     .target = &Config::ioThreads,
     .whenUnset = "one per CPU the host may run on, four on a gateway",
     .help = "event loops that serve the connections",
     .manual = R"(Event loops that serve the connections. Unset, one per CPU, and four per CPU on a
gateway, whose extension's registry turns routing to other devices on (HuxCommunicationEnabled)
and lists routes (Routes), read at start: a routed call keeps its loop while the other device
answers. Unset, new connections
also go to three times as many as CPUs while other work takes at least half of the CPU time the
host leaves on its CPUs.)"},
    {.name = "access-log",
     .argument = "FILE",
     .target = &Config::accessLog,
     .isPath = true,
     .whenUnset = "no access log",
     .help = "write the access log in common log format ('-': stderr)",
     .manual = R"(Write the access log in common log format
.RB ( \- :
standard error).)"},
    {.name = "error-log",
     .argument = "FILE",
     .target = &Config::errorLog,
     .isPath = true,
     .whenUnset = "standard error",
     .help = "write the error log to FILE",
     .manual = R"(Write the error log to
.IR FILE ;
the service's standard error goes to the journal.
The device libraries log through it as well: every failed call to another device with its
route, reason and code, at most once a minute per route and kind of failure.)"},
    {.name = "audit-log",
     .argument = "FILE",
     .target = &Config::auditLog,
     .isPath = true,
     .whenUnset = "no audit trail",
     .help = "one JSON line for every write an extension reports, with user and address",
     .manual = R"(Keep the audit trail in
.IR FILE :
one JSON line for every write that an extension reports, with the time, the user, the client's
address, the object and its value before and after, and the result (see AUDIT TRAIL).
Under the service every line goes to the journal as well.)"},
    {.name = "library-path",
     .argument = "DIR",
     .target = &Config::libraryPath,
     .isPath = true,
     .help = "set KVR_LIBRARY_PATH, where the extension finds its libraries",
     .manual = R"(Where the extension finds its libraries
.RI ( KVR_LIBRARY_PATH ).)"},
    {.name = "registry-file",
     .argument = "FILE",
     .target = &Config::registryFile,
     .isPath = true,
     .help = "set KVR_REGISTRY_FILE, the extension's registry file",
     .manual = R"(The extension's registry file
.RI ( KVR_REGISTRY_FILE ).)"},
    {.name = "preload",
     .argument = "LIBRARY",
     .target = &Config::preload,
     .isPath = true,
     .help = "keep this library loaded for the host's life",
     .manual = "Keep this library loaded for the host's life."},
    {.name = "help",
     .target = &Config::showHelp,
     .help = "show this text",
     .manual = "Show the options.",
     .shortFlag = 'h'},
    {.name = "version",
     .target = &Config::showVersion,
     .help = "show the version",
     .manual = "Show the version.",
     .shortFlag = 'V'},
};

// A vector member makes a setting repeatable. A new vector type in SettingTarget has to be added
// here and in Store as well, or its values would be dropped without an error.
bool IsList(const SettingDescriptor& setting) {
  return std::holds_alternative<std::vector<std::string> Config::*>(setting.target) ||
         std::holds_alternative<std::vector<ListenAddress> Config::*>(setting.target) ||
         std::holds_alternative<std::vector<ExtensionMapping> Config::*>(setting.target);
}

// Matches the exact name, without the leading hyphens. The pointer goes into the static table, so
// callers may keep it; an unknown name gives nullptr.
const SettingDescriptor* FindSetting(std::string_view name) {
  for (const auto& setting : Settings) {
    if (name == setting.name) {
      return &setting;
    }
  }
  return nullptr;
}

// The order of the tests matters: std::stoull runs only on one to twelve digits, so it can neither
// throw nor overflow. "0042" gives 42, while "0", "-1" and "10k" are refused. Zero is not a value,
// which leaves it free to mean "not set" in the members that have no default.
std::size_t ParseCount(const std::string& name, const std::string& value) {
  if (value.empty() || value.size() > 12 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoull(value) == 0) {
    throw ConfigError(name + ": expected a positive whole number, got '" + value + "'");
  }
  return static_cast<std::size_t>(std::stoull(value));
}

std::chrono::milliseconds ParseSeconds(const std::string& name, const std::string& value,
                                       bool zeroTurnsOff) {
  std::size_t used = 0;
  double seconds = 0;
  try {
    // used receives the number of characters read, which is compared with the whole length below:
    // "5s" reads one of two and is refused. Text that is no number, or one too large for a double,
    // throws here and ends in the same message through used = 0.
    seconds = std::stod(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  const bool inRange = zeroTurnsOff ? seconds >= 0 : seconds > 0;
  // The upper bound is written as a negated comparison so that NaN, which std::stod accepts as
  // text, fails it. Infinity fails it as well.
  if (used == 0 || used != value.size() || !inRange || !(seconds <= 86400)) {
    throw ConfigError(name + ": expected seconds between 0 and 86400" +
                      (zeroTurnsOff ? " (0: off)" : "") + ", got '" + value + "'");
  }
  // Fractions are kept to the millisecond: "0.25" gives 250 ms.
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

ListenAddress ParseListen(const std::string& value) {
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080", and the brackets go below. A value that starts with its only
  // colon has no host and is refused.
  const auto colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw ConfigError("listen: expected HOST:PORT, got '" + value + "'");
  }
  std::string host = value.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = value.substr(colon + 1);
  // At most five digits reach std::stoul, so it cannot overflow, and the bound of 65535 keeps the
  // cast to unsigned short exact. Port 0 passes, as it asks for a free port.
  const bool digits =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoul(port) > 65535) {
    throw ConfigError("listen: bad port in '" + value + "'");
  }
  return {host, static_cast<unsigned short>(std::stoul(port))};
}

ExtensionMapping ParseExtension(const std::string& value) {
  // The first '=' separates the URL: "/a.dll=lib.so" maps "/a.dll" to "lib.so", and "lib.so" alone
  // goes to the default URL. A library whose own path contains '=' therefore has to be given
  // together with its URL.
  const auto equals = value.find('=');
  ExtensionMapping mapping{"/KVRWebService.dll", value};
  if (equals != std::string::npos) {
    mapping = {value.substr(0, equals), value.substr(equals + 1)};
  }
  // The URL is compared with a request's path, which has no query, fragment or blank in it, so a
  // mapping with one of these could not be reached.
  if (mapping.urlPath.empty() || mapping.urlPath.front() != '/' || mapping.library.empty() ||
      mapping.urlPath.find_first_of("?# ") != std::string::npos) {
    throw ConfigError("extension: expected [/URL=]LIBRARY, got '" + value + "'");
  }
  return mapping;
}

// Converts the value by the type of the member and writes it: single values are overwritten, lists
// grow by one entry. Precedence and the clearing of lists are the Builder's work, so a direct call
// skips both. The base serves extension libraries alone; other paths arrive here already resolved.
void Store(Config& config, const SettingDescriptor& setting, const std::string& value,
           const fs::path& base) {
  const std::string name(setting.name);
  // The lambda is compiled once for each alternative of SettingTarget and if constexpr keeps the
  // branch that fits. The monostate of the config setting matches none, so storing it does
  // nothing.
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        // A flag is set by being present; its value is not looked at.
        if constexpr (std::is_same_v<Member, bool Config::*>) {
          config.*member = true;
        } else if constexpr (std::is_same_v<Member, std::string Config::*>) {
          if (setting.check != nullptr) {
            setting.check(value);
          }
          config.*member = value;
        } else if constexpr (std::is_same_v<Member, std::size_t Config::*>) {
          config.*member = ParseCount(name, value);
        } else if constexpr (std::is_same_v<Member, std::chrono::milliseconds Config::*>) {
          config.*member = ParseSeconds(name, value, setting.zeroTurnsOff);
        } else if constexpr (std::is_same_v<Member, std::vector<std::string> Config::*>) {
          (config.*member).push_back(value);
        } else if constexpr (std::is_same_v<Member, std::vector<ListenAddress> Config::*>) {
          (config.*member).push_back(ParseListen(value));
        } else if constexpr (std::is_same_v<Member, std::vector<ExtensionMapping> Config::*>) {
          // The extension row is not marked isPath, because its value may begin with a URL, whose
          // slash would pass for an absolute path. The library can be resolved only after the
          // split.
          auto mapping = ParseExtension(value);
          // Relative to the working directory or the config file, so dlopen never searches.
          if (mapping.library.front() != '/') {
            mapping.library = (base / mapping.library).lexically_normal().string();
          }
          (config.*member).push_back(mapping);
        }
      },
      setting.target);
}

// Empties a setting's list so that given values replace its default.
void ClearList(Config& config, const SettingDescriptor& setting) {
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (!std::is_same_v<Member, std::monostate> &&
                      !std::is_same_v<Member, bool Config::*>) {
          // Strings have a clear() too and would be emptied, so it is the caller's IsList test
          // that limits this to lists.
          if constexpr (requires { (config.*member).clear(); }) {
            (config.*member).clear();
          }
        }
      },
      setting.target);
}

// Remembers which settings the command line gave and which lists were cleared already. One Builder
// therefore has to serve both sources of a Config, with the command line applied completely before
// the file.
class Builder {
public:
  explicit Builder(Config& config) : config_(config) {}

  // The command line is applied first, the config file after it: the file's values of a
  // setting that the command line gave are left out. A list given at all replaces its default.
  void Apply(const SettingDescriptor& setting, std::string value, const fs::path& base,
             bool fromFile) {
    const std::string name(setting.name);
    // This holds for lists too: one --listen on the command line drops all listen lines of the
    // file; the two are not merged.
    if (fromFile && commandLine_.count(name) != 0) {
      return;
    }
    if (!fromFile) {
      commandLine_.insert(name);
    }
    // "-" is kept, as the access log takes it for standard error. An empty value stays empty,
    // since joining it to the base would name the base directory itself. It still counts as given,
    // so an empty option on the command line shuts out the file's value.
    if (setting.isPath && value != "-" && !value.empty() && value.front() != '/') {
      // Works on the text without asking the file system: base "/etc/kvr" and value "../www" give
      // "/etc/www".
      value = (base / value).lexically_normal().string();
    }
    if (IsList(setting) && given_.insert(name).second) {
      ClearList(config_, setting);
    }
    Store(config_, setting, value, base);
  }

private:
  Config& config_;
  std::set<std::string> commandLine_;
  std::set<std::string> given_;
};

std::string Trim(const std::string& text) {
  // The carriage return counts as blank because std::getline strips only the line feed; without it
  // a file with CRLF line ends would leave one at the end of its values. Once a first character is
  // found, the search for the last one cannot fail.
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
    // A '#' starts a comment only as the first character of a line; further on it belongs to the
    // value.
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const auto equals = line.find('=');
    const std::string where = path + " line " + std::to_string(lineNumber) + ": ";
    // Without an '=' this takes the whole line, which is harmless because the test below refuses
    // the line before a value is cut from it.
    const std::string name = Trim(line.substr(0, equals));
    const SettingDescriptor* setting = FindSetting(name);
    // Flags and the config setting itself are refused, so a file can neither ask for the help text
    // nor include another file.
    if (equals == std::string::npos || setting == nullptr || setting->argument.empty() ||
        std::holds_alternative<std::monostate>(setting->target)) {
      throw ConfigError(where + "expected a setting as 'name = value'");
    }
    try {
      // Only the first '=' splits the line, so "extension = /a.dll=lib.so" keeps the second one
      // for ParseExtension.
      builder.Apply(*setting, Trim(line.substr(equals + 1)), base, true);
    } catch (const ConfigError& error) {
      // The parsers know the setting but not its place, so the path and line number are put in
      // front of their message here.
      throw ConfigError(where + error.what());
    }
  }
}

// The --help line's end: whether the setting repeats, and its default.
std::string HelpNotes(const SettingDescriptor& setting) {
  std::string notes;
  if (IsList(setting)) {
    notes += "; repeatable";
  }
  // A real default wins over the whenUnset text, which speaks for settings whose unset state has a
  // meaning of its own.
  if (!setting.defaultValue.empty()) {
    notes.append(" (default: ").append(setting.defaultValue).append(")");
  } else if (!setting.whenUnset.empty()) {
    notes.append(" (default: ").append(setting.whenUnset).append(")");
  }
  if (setting.shortFlag != 0) {
    notes.append(" (also -").append(1, setting.shortFlag).append(")");
  }
  return notes;
}

// The column at which the help texts start; HelpWidth counts from the line's beginning, so the
// indent is part of it.
constexpr std::size_t HelpIndent = 34;
constexpr std::size_t HelpWidth = 100;

// A line of --help, broken at blanks to the width, its continuation lines indented.
std::string Wrapped(std::string line) {
  std::string text;
  while (line.size() > HelpWidth) {
    // Searching backwards from index 100 finds the last blank that leaves at most 100 characters
    // before it.
    const auto blank = line.rfind(' ', HelpWidth);
    // A blank at or before the indent must not be used: cutting there would leave the next line no
    // shorter than this one, and the loop would not end. A word too long for the width runs over
    // instead.
    if (blank == std::string::npos || blank <= HelpIndent) {
      break;
    }
    text.append(line, 0, blank).append("\n");
    line = std::string(HelpIndent, ' ') + line.substr(blank + 1);
  }
  return text + line + "\n";
}

// A text as man(7) prints it literally: hyphens and backslashes escaped.
std::string ManualLiteral(std::string_view text) {
  // "tls-key" becomes "tls\-key", which man prints as plain hyphens that can be searched and
  // copied.
  std::string escaped;
  for (const char c : text) {
    if (c == '-') {
      escaped += "\\-";
    } else if (c == '\\') {
      escaped += "\\e";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Builds one tagged paragraph, the flag as its tag. A row with a short flag is printed without its
// argument, which fits the present rows, where short flags belong to settings that take no value.
std::string ManualEntry(const SettingDescriptor& setting) {
  const std::string flag = "\\-\\-" + ManualLiteral(setting.name);
  std::string entry = ".TP\n";
  if (setting.shortFlag != 0) {
    entry += ".BR \\-" + std::string(1, setting.shortFlag) + " \", \" " + flag + "\n";
  } else if (setting.argument.empty()) {
    entry += ".B " + flag + "\n";
  } else {
    // .BI alternates bold and italic and joins its arguments without a space. The quotes make the
    // blank part of the second argument, so the flag and its placeholder stay apart.
    entry += ".BI " + flag + " \" " + std::string(setting.argument) + "\"\n";
  }
  // The manual text goes in as it is, since it contains man macros of its own; escaping it would
  // print them as text.
  entry.append(setting.manual).append("\n");
  if (IsList(setting)) {
    entry += setting.defaultValue.empty() ? "Repeatable.\n"
                                          : "Repeatable; given at all, it replaces the default.\n";
  }
  if (!setting.defaultValue.empty()) {
    // .IR sets the value in italics and the full stop after it upright, with no space between
    // them.
    entry += "Default:\n.IR " + ManualLiteral(setting.defaultValue) + " .\n";
  } else if (!setting.whenUnset.empty()) {
    entry.append("Default: ").append(setting.whenUnset).append(".\n");
  }
  return entry;
}

} // namespace

// Defaults go straight to Store without a Builder, so they do not count as given and a user's list
// still replaces them. Settings without a default value keep what the class gives their members.
Config::Config() {
  for (const auto& setting : Settings) {
    if (!setting.defaultValue.empty()) {
      Store(*this, setting, std::string(setting.defaultValue), {});
    }
  }
}

// Takes the arguments without the program name, since the first element is already read as an
// option. Options are only collected in the loop and applied afterwards, so the place of --config
// among them makes no difference.
Config ParseCommandLine(const std::vector<std::string>& arguments) {
  std::vector<std::pair<const SettingDescriptor*, std::string>> given;
  std::string configFile;
  Config config;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    if (name.size() == 2 && name[0] == '-') {
      // Rewrites a short flag to its long form, "-h" to "--help", so that the code below knows one
      // form. Rows without a short flag hold 0 there, which no typed letter equals. An unknown
      // letter stays as it is and is refused next.
      for (const auto& setting : Settings) {
        if (setting.shortFlag == name[1]) {
          name = "--" + std::string(setting.name);
        }
      }
    }
    if (name.rfind("--", 0) != 0) {
      throw ConfigError("unexpected argument '" + name + "' (see --help)");
    }
    name = name.substr(2);
    std::string value;
    // Split at the first '=' only: "--extension=/a.dll=lib.so" gives the name extension and the
    // value "/a.dll=lib.so".
    const auto equals = name.find('=');
    const bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const SettingDescriptor* setting = FindSetting(name);
    if (setting == nullptr) {
      throw ConfigError("unknown option --" + name + " (see --help)");
    }
    if (setting->argument.empty()) {
      if (inlineValue) {
        throw ConfigError("--" + name + " takes no value");
      }
      // Flags can bypass the Builder because the config file may not set them, so there is no
      // precedence to record.
      Store(config, *setting, {}, {});
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= arguments.size()) {
        throw ConfigError("--" + name + " needs a value: " + std::string(setting->argument));
      }
      // The next argument is taken whatever it looks like, which lets "--access-log -" work.
      // Advancing i keeps the loop from reading the value as an option.
      value = arguments[++i];
    }
    // The config file's path is not stored in the Config; when the option is repeated, the last
    // one counts.
    if (std::holds_alternative<std::monostate>(setting->target)) {
      configFile = value;
    } else {
      given.emplace_back(setting, value);
    }
  }
  Builder builder(config);
  for (const auto& [setting, value] : given) {
    builder.Apply(*setting, value, fs::current_path(), false);
  }
  if (!configFile.empty()) {
    ReadConfigFile(configFile, builder);
  }
  // Checked after both sources are in, since either may give one of the two values. A body of the
  // largest allowed size must fit into an empty budget, or it would wait for room that cannot
  // come: 1048576 with the default limit of 16777216 is refused. Zero means that body-memory was
  // not set.
  if (config.bodyMemory != 0 && config.bodyMemory < config.maxBodyBytes) {
    throw ConfigError("body-memory: " + std::to_string(config.bodyMemory) +
                      " is below --max-body-bytes (" + std::to_string(config.maxBodyBytes) +
                      "); raise it or lower max-body-bytes");
  }
  // True when exactly one of the two is empty.
  if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
    throw ConfigError("--tls-cert and --tls-key go together");
  }
  return config;
}

std::string HelpText() {
  std::string text =
      "Usage: kvr-webhost [OPTIONS]\n"
      "       kvr-webhost passwd [--role read|audit|write] [--objects LIST] FILE USER   "
      "(password read from standard input)\n"
      "       kvr-webhost passwd --delete FILE USER\n"
      "       kvr-webhost passwd --list FILE\n"
      "\nServes ISAPI extensions and static files over HTTP/1.1.\n\nOptions:\n";
  for (const auto& setting : Settings) {
    std::string flag = "  --" + std::string(setting.name);
    if (!setting.argument.empty()) {
      flag.append(" ").append(setting.argument);
    }
    // Pads the flag to the column of the help texts, with at least one blank after a longer flag.
    // "  --max-connections-per-address N" has 33 characters and just fits the 34.
    flag.resize(std::max<std::size_t>(flag.size() + 1, HelpIndent), ' ');
    text += Wrapped(flag + std::string(setting.help) + HelpNotes(setting));
  }
  text += "\nSignals: SIGINT or SIGTERM stop the host after running calls (a second one stops it "
          "at once);\nSIGHUP reopens the log files.\n";
  return text;
}

// A cell of a Markdown table: pipes escaped, so that the table keeps its columns.
std::string MarkdownCell(std::string_view text) {
  std::string cell;
  for (const char c : text) {
    // The backslash makes the pipe part of the text: "read|write" becomes "read\|write" instead of
    // opening another column.
    if (c == '|') {
      cell += '\\';
    }
    cell += c;
  }
  return cell;
}

// Code in a cell; appended, which keeps GCC 12 at -O3 from a false -Wrestrict on a prepended
// literal.
std::string MarkdownCode(std::string_view text) {
  std::string code(1, '`');
  return code.append(MarkdownCell(text)).append(1, '`');
}

std::string SettingsTable() {
  std::string text = "| setting | value | default | what it does |\n|---|---|---|---|\n";
  for (const auto& setting : Settings) {
    std::string flag = MarkdownCode("--" + std::string(setting.name));
    if (setting.shortFlag != 0) {
      flag.append(", ").append(MarkdownCode(std::string(1, '-') + setting.shortFlag));
    }
    const std::string value = setting.argument.empty() ? "" : MarkdownCode(setting.argument);
    // A default value is set as code, since it can be typed as it stands; the whenUnset text is
    // prose and is not. A setting with neither gets an empty cell.
    const std::string byDefault = !setting.defaultValue.empty() ? MarkdownCode(setting.defaultValue)
                                                                : MarkdownCell(setting.whenUnset);
    std::string what = MarkdownCell(setting.help);
    if (IsList(setting)) {
      what += "; repeatable";
    }
    text.append("| ").append(flag).append(" | ").append(value).append(" | ").append(byDefault);
    text.append(" | ").append(what).append(" |\n");
  }
  return text;
}

std::string ManualOptions() {
  std::string text = ".SH OPTIONS\n";
  for (const auto& setting : Settings) {
    // The entries end in a line break, which the next one relies on: a man macro counts only at
    // the start of a line.
    text += ManualEntry(setting);
  }
  return text;
}

} // namespace kvr
