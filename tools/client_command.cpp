#include "tools/client_command.h"

#include "soap/read_write_call.h"
#include "wire/object_directory.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace kvr {
namespace {

// The whole text as an unsigned number of the given base, or nothing.
template <typename Unsigned>
std::optional<Unsigned> WholeNumber(std::string_view text, int base = 10) {
  Unsigned value{};
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Beyond a day a wait is a hang, and libcurl takes milliseconds in a long.
double ParseSeconds(std::string_view option, std::string_view text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(seconds > 0) ||
      seconds > 86400) {
    throw UsageError(std::string(option) + " wants seconds above 0 and at most 86400, not " +
                     Quoted(text));
  }
  return seconds;
}

uint64_t ParseCount(std::string_view text) {
  auto count = WholeNumber<uint64_t>(text);
  if (!count || *count == 0) {
    throw UsageError("--count wants a number of reads above 0, not " + Quoted(text));
  }
  return *count;
}

size_t ParseLast(std::string_view text) {
  auto last = WholeNumber<size_t>(text);
  if (!last || *last == 0 || *last > 1000000) {
    throw UsageError("--last wants a number of lines from 1 to 1000000, not " + Quoted(text));
  }
  return *last;
}

// user=NAME or object=OBJECT, the object as IIII:SS (written as the trail writes it) or a name.
void ParseAuditFilter(ClientCommand& command, std::string_view filter) {
  const size_t equals = filter.find('=');
  const std::string_view field = filter.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view() : filter.substr(equals + 1);
  if (field == "user" && !value.empty()) {
    command.auditUser = value;
  } else if (field == "object" && !value.empty()) {
    command.auditObject =
        IsValidObjectName(value) ? std::string(value) : ParseClientObject(value).Name();
  } else {
    throw UsageError("audit narrows by user=NAME or object=OBJECT, not " + Quoted(filter));
  }
}

uint16_t ParsePort(std::string_view text) {
  auto port = WholeNumber<uint16_t>(text);
  if (!port) {
    throw UsageError("--port wants a number from 0 to 65535, not " + Quoted(text));
  }
  return *port;
}

// source names where the URL came from: the option or the environment variable.
std::string ParseUrl(std::string_view text, std::string_view source = "--url") {
  const size_t scheme = text.find("://");
  const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::string_view authority =
      text.substr(hostStart, text.find_first_of("/?#", hostStart) - hostStart);
  // A password in the URL would stand on the command line for every user of the machine.
  if (authority.find('@') != std::string_view::npos) {
    throw UsageError(std::string(source) +
                     " must not carry a user or password: give --user and the password in "
                     "KVR_PASSWORD or at the prompt");
  }
  return std::string(text);
}

std::string ParseUser(std::string_view text) {
  // Basic authentication separates user and password by the first colon.
  if (text.empty() || text.find(':') != std::string_view::npos) {
    throw UsageError("--user wants a non-empty name without ':', not " + Quoted(text));
  }
  return std::string(text);
}

// Applies one "--name" or "--name=value" option, taking its value from the next argument
// when it has none of its own; returns how many arguments it used.
size_t ApplyOption(ClientCommand& command, const std::vector<std::string_view>& arguments,
                   size_t at) {
  std::string_view option = arguments[at];
  std::optional<std::string_view> inlineValue;
  if (size_t equals = option.find('='); equals != std::string_view::npos) {
    inlineValue = option.substr(equals + 1);
    option = option.substr(0, equals);
  }
  if (option == "--raw" || option == "--json" || option == "--all-routes") {
    if (inlineValue) {
      throw UsageError(std::string(option) + " takes no value");
    }
    (option == "--raw"    ? command.settings.raw
     : option == "--json" ? command.settings.json
                          : command.allRoutes) = true;
    return 1;
  }
  const bool known = option == "--url" || option == "--net-id" || option == "--port" ||
                     option == "--timeout" || option == "--user" || option == "--cacert" ||
                     option == "--interval" || option == "--count" || option == "--file" ||
                     option == "--last";
  if (!known) {
    throw UsageError("unknown option " + Quoted(option) + " (see --help)");
  }
  if (!inlineValue && at + 1 >= arguments.size()) {
    throw UsageError(std::string(option) + " wants a value");
  }
  const std::string_view value = inlineValue ? *inlineValue : arguments[at + 1];
  ClientSettings& settings = command.settings;
  if (option == "--url") {
    settings.url = ParseUrl(value);
  } else if (option == "--net-id") {
    settings.netId = ParseNetId(value);
  } else if (option == "--port") {
    settings.port = ParsePort(value);
  } else if (option == "--timeout") {
    settings.timeoutSeconds = ParseSeconds(option, value);
  } else if (option == "--interval") {
    command.intervalSeconds = ParseSeconds(option, value);
  } else if (option == "--count") {
    command.watchCount = ParseCount(value);
  } else if (option == "--user") {
    settings.user = ParseUser(value);
  } else if (option == "--file") {
    command.auditFile = value;
  } else if (option == "--last") {
    command.auditLast = ParseLast(value);
  } else {
    settings.caFile = value;
  }
  return inlineValue ? 1 : 2;
}

bool GivesOption(const std::vector<std::string_view>& arguments, std::string_view option) {
  return std::any_of(arguments.begin(), arguments.end(), [&](std::string_view argument) {
    return argument.starts_with(option) &&
           (argument.size() == option.size() || argument[option.size()] == '=');
  });
}

// What the options leave open. --all-routes addresses every routed device, so the environment's
// device does not stand for it.
void ApplyEnvironment(ClientCommand& command, const std::vector<std::string_view>& arguments,
                      const ClientEnvironment& environment) {
  ClientSettings& settings = command.settings;
  if (!environment.url.empty() && !GivesOption(arguments, "--url")) {
    settings.url = ParseUrl(environment.url, "KVR_URL");
  }
  if (!environment.netId.empty() && !GivesOption(arguments, "--net-id") && !command.allRoutes) {
    try {
      settings.netId = ParseNetId(environment.netId);
    } catch (const UsageError& error) {
      throw UsageError(std::string("KVR_NET_ID: ") + error.what());
    }
  }
}

// --all-routes reads every device the gateway routes to: it says where, not --net-id.
void CheckAllRoutes(const ClientCommand& command) {
  if (!command.allRoutes) {
    return;
  }
  if (command.action != ClientAction::Read) {
    throw UsageError("--all-routes goes with read only");
  }
  if (command.settings.netId != std::array<uint8_t, 6>{}) {
    throw UsageError("--all-routes reads every routed device; leave out --net-id");
  }
  if (command.settings.raw) {
    throw UsageError("--all-routes prints one line per device; --raw does not fit it");
  }
}

} // namespace

ClientEnvironment ClientEnvironmentOfProcess() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view(value);
  };
  return {variable("KVR_URL"), variable("KVR_NET_ID")};
}

std::string ClientObject::Name() const {
  char text[8];
  std::snprintf(text, sizeof text, "%04X:%02X", index, subIndex);
  return text;
}

ClientObject ParseClientObject(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view indexText = text.substr(0, colon);
  const std::string_view subText =
      colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  auto index = indexText.size() <= 4 ? WholeNumber<uint16_t>(indexText, 16) : std::nullopt;
  auto subIndex = subText.size() <= 2 ? WholeNumber<uint8_t>(subText, 16) : std::nullopt;
  if (!index || !subIndex) {
    throw UsageError("an object is IIII:SS in hex, for example 1000:01, or a name from the "
                     "device's directory, not " +
                     Quoted(text));
  }
  return {*index, *subIndex};
}

bool ClientCommand::NeedsDirectory() const {
  return action == ClientAction::List ||
         std::any_of(reads.begin(), reads.end(),
                     [](const ReadItem& r) { return !r.name.empty(); }) ||
         std::any_of(writes.begin(), writes.end(),
                     [](const WriteItem& w) { return !w.name.empty(); });
}

ReadItem ParseReadItem(std::string_view text) {
  if (IsValidObjectName(text)) {
    ReadItem named;
    named.name = text;
    return named;
  }
  // The object's own colon comes first; a second one starts the length or type.
  const size_t objectColon = text.find(':');
  const size_t colon =
      objectColon == std::string_view::npos ? objectColon : text.find(':', objectColon + 1);
  ReadItem item;
  item.object = ParseClientObject(text.substr(0, colon));
  if (colon == std::string_view::npos) {
    return item;
  }
  const std::string_view suffix = text.substr(colon + 1);
  if (auto type = ParseValueType(suffix)) {
    item.type = type;
    item.length = FixedSize(*type) != 0 ? FixedSize(*type) : DefaultReadLength;
    return item;
  }
  auto length = WholeNumber<uint32_t>(suffix);
  if (!length || *length == 0 || *length > MaxLocalReadLength) {
    throw UsageError("a read length is a type or a byte count from 1 to " +
                     std::to_string(MaxLocalReadLength) + ", not " + Quoted(suffix) + " in " +
                     Quoted(text));
  }
  item.length = *length;
  return item;
}

WriteItem ParseWriteItem(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals != std::string_view::npos && IsValidObjectName(text.substr(0, equals))) {
    WriteItem named;
    named.name = text.substr(0, equals);
    named.valueText = text.substr(equals + 1);
    return named;
  }
  const size_t colon = equals == std::string_view::npos ? equals : text.find(':', equals);
  if (colon == std::string_view::npos) {
    throw UsageError("a write is NAME=VALUE or OBJECT=TYPE:VALUE, for example control.mode=2 or "
                     "2001:01=f32:21.5, not " +
                     Quoted(text));
  }
  WriteItem item;
  item.object = ParseClientObject(text.substr(0, equals));
  const std::string_view typeName = text.substr(equals + 1, colon - equals - 1);
  auto type = ParseValueType(typeName);
  if (!type) {
    throw UsageError("unknown type " + Quoted(typeName) + " in " + Quoted(text) +
                     " (u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 text bytes)");
  }
  item.type = *type;
  const std::string_view value = text.substr(colon + 1);
  // A text or byte block is as long as the value given; a number has its type's size.
  uint32_t size = FixedSize(*type);
  if (size == 0) {
    size = static_cast<uint32_t>(*type == ValueType::Text ? value.size() : value.size() / 2);
  }
  auto data = EncodeValueText(*type, size, value);
  if (!data) {
    // A text or byte block takes any length; only a number has a range to name.
    const std::string accepted = *type == ValueType::Bytes  ? "hex digit pairs"
                                 : *type == ValueType::Text ? "a text"
                                                            : AcceptedValueText(*type, size);
    throw UsageError("bad " + std::string(typeName) + " value " + Quoted(value) + " in " +
                     Quoted(text) + ": " + std::string(typeName) + " takes " + accepted);
  }
  item.data = std::move(*data);
  return item;
}

std::array<uint8_t, 6> ParseNetId(std::string_view text) {
  std::optional<std::array<uint8_t, 6>> netId = ParseDottedNetId(text);
  if (!netId) {
    throw UsageError("a network identifier is six numbers 0 to 255 with dots, for example "
                     "10.0.0.2.1.1, not " +
                     Quoted(text));
  }
  return *netId;
}

ClientCommand ParseClientCommand(const std::vector<std::string_view>& arguments,
                                 const ClientEnvironment& environment) {
  ClientCommand command;
  std::optional<std::string_view> verb;
  std::vector<std::string_view> items;
  for (size_t at = 0; at < arguments.size();) {
    const std::string_view argument = arguments[at];
    if (argument == "--help" || argument == "-h" || argument == "--version" || argument == "-V") {
      command.action =
          argument == "--version" || argument == "-V" ? ClientAction::Version : ClientAction::Help;
      return command;
    }
    if (argument.starts_with("-")) {
      at += ApplyOption(command, arguments, at);
    } else if (!verb) {
      verb = arguments[at++];
    } else {
      items.push_back(arguments[at++]);
    }
  }
  static constexpr std::pair<std::string_view, ClientAction> Verbs[] = {
      {"read", ClientAction::Read},     {"write", ClientAction::Write},
      {"list", ClientAction::List},     {"watch", ClientAction::Watch},
      {"routes", ClientAction::Routes}, {"whoami", ClientAction::WhoAmI},
      {"audit", ClientAction::Audit}};
  const auto known = std::find_if(std::begin(Verbs), std::end(Verbs),
                                  [&](const auto& entry) { return verb && entry.first == *verb; });
  if (known == std::end(Verbs)) {
    throw UsageError(verb ? "unknown command " + Quoted(*verb) +
                                ": read, write, list, watch, routes, whoami or audit"
                          : std::string("read, write, list, watch, routes, whoami or audit what? "
                                        "(see --help)"));
  }
  command.action = known->second;
  ApplyEnvironment(command, arguments, environment);
  CheckAllRoutes(command);
  if (command.action == ClientAction::Routes || command.action == ClientAction::WhoAmI) {
    if (!items.empty()) {
      throw UsageError(std::string(*verb) + " takes no objects");
    }
    // The device at --url tells who it sees; a routed device sees the route's user.
    if (command.action == ClientAction::WhoAmI &&
        command.settings.netId != std::array<uint8_t, 6>{}) {
      throw UsageError("whoami asks the device at --url; leave out --net-id");
    }
    return command;
  }
  if (command.action == ClientAction::Audit) {
    for (std::string_view item : items) {
      ParseAuditFilter(command, item);
    }
    return command;
  }
  if (command.action == ClientAction::List) {
    if (items.size() > 1) {
      throw UsageError("list takes one filter at most, not " + std::to_string(items.size()));
    }
    command.filter = items.empty() ? "" : std::string(items.front());
    return command;
  }
  if (items.empty() || items.size() > std::size_t{MaxSubcommands}) {
    throw UsageError("give 1 to " + std::to_string(MaxSubcommands) + " objects, not " +
                     std::to_string(items.size()));
  }
  for (std::string_view item : items) {
    if (command.action != ClientAction::Write) {
      command.reads.push_back(ParseReadItem(item));
    } else {
      command.writes.push_back(ParseWriteItem(item));
    }
  }
  return command;
}

} // namespace kvr

namespace kvr {

const std::string_view ClientUsage =
    R"(Usage: kvr-client [OPTION]... read OBJECT[:LENGTH|:TYPE]...
       kvr-client [OPTION]... write NAME=VALUE|OBJECT=TYPE:VALUE...
       kvr-client [OPTION]... list [FILTER]
       kvr-client [OPTION]... watch OBJECT... [--interval S] [--count N]
       kvr-client [OPTION]... routes
       kvr-client [OPTION]... --all-routes read OBJECT...
       kvr-client [OPTION]... whoami
       kvr-client [--file FILE] [--last N] [--json] audit [user=NAME] [object=OBJECT]

Reads or writes up to 300 objects of a device in one ReadWrite call of its web service.

  OBJECT   a name from the device's directory, for example control.setpoint, or IIII:SS
           in hex, for example 1000:01 (the device name)
  LENGTH   bytes to read, 1 to 1048576; default 64
  TYPE     u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 text bytes; on a read it sets the length
           of a number and shows the value decoded. An object given by name has its type
           and length from the directory
  VALUE    numbers decimal or 0x hex, a text as written, bytes as hex digit pairs
  FILTER   list shows the objects whose name or address contains it (any case)

list prints the device's directory: address, name, type, access and unit of every object.
watch reads the objects every --interval seconds (default 1) in one call and prints a line
with the time each time a value changes, until interrupted or --count reads are done.
routes prints the device's routes to other devices (object 1003:01): network identifier,
host, state (ok, failing, suspended), calls, mean answer time and the last error.
--all-routes read reads the objects on every routed device at once through the device at
--url and prints one line (or JSON object) per device as it answers; a device that fails
gets a line with what went wrong.
whoami prints the user and the role the device at --url sees, and what the role allows.
audit prints the last lines of a local installation's audit trail (--file, default
/var/log/kvr/audit.log; readable by root and the service's group): who wrote which object,
from where, its value before and after, and the outcome; user= and object= keep only the
lines of that user or object (IIII:SS or a name).

Options:
  --url URL         the web service (default: KVR_URL from the environment, else
                    http://127.0.0.1:8080/KVRWebService.dll)
  --net-id A.B.C.D.E.F
                    the device to address through it (default: KVR_NET_ID from the
                    environment, else 0.0.0.0.0.0, the device itself)
  --port N          the port on that device (default 851)
  --timeout S       seconds to wait for each call (default 15)
  --user USER       Basic authentication; the password comes from the environment variable
                    KVR_PASSWORD or is asked for on the terminal
  --cacert FILE     certificates to verify an https service with (default: the system's)
  --json            print JSON for scripts instead of lines
  --all-routes      with read: read every device the service routes to
  --raw             print the read buffer in hex instead of one line per object
  --file FILE       audit: the audit log to read
  --last N          audit: how many lines, at most (default 20)
  -h, --help, -V, --version

A read prints per object: the object, its result word ("ok" when 0), the byte count, the
data in hex and, when printable, as text. A write prints the result word per object.

Environment: KVR_URL and KVR_NET_ID stand for --url and --net-id when those are not given;
KVR_PASSWORD holds the password of --user.

Exit status: 0 all results ok, 1 some result not ok, 2 bad command line, 3 SOAP fault,
4 no read buffer in the answer, 5 HTTP or transport failure, or an audit log that cannot be
read.
)";

} // namespace kvr
