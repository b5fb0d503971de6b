// The command line of kvr-client: what it accepts, how values become bytes, what it refuses.
#include "tests/support/wire_bytes.h"
#include "tools/client_command.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

ClientCommand Parse(std::vector<std::string_view> arguments) {
  return ParseClientCommand(arguments);
}

using wire_bytes::HexOf;

TEST(ClientCommand, DefaultsAddressTheLocalDeviceOnTheLocalHost) {
  const ClientCommand command = Parse({"read", "1000:01"});
  EXPECT_EQ(command.action, ClientAction::Read);
  EXPECT_EQ(command.settings.url, "http://127.0.0.1:8080/KVRWebService.dll");
  EXPECT_EQ(command.settings.netId, (std::array<uint8_t, 6>{}));
  EXPECT_EQ(command.settings.port, 851);
  EXPECT_FALSE(command.settings.user);
  EXPECT_FALSE(command.settings.caFile);
  EXPECT_FALSE(command.settings.raw);
  ASSERT_EQ(command.reads.size(), 1u);
  EXPECT_EQ(command.reads[0].object.IndexOffset(), 0x10000001u);
}

TEST(ClientCommand, EveryOptionInBothFormsAndAnywhereOnTheLine) {
  const ClientCommand command =
      Parse({"--url=https://device.example/KVRWebService.dll", "--net-id", "10.0.0.2.1.255",
             "write", "2001:02=u8:7", "--port=852", "--timeout", "2.5", "--user", "operator",
             "--cacert=/etc/plant/ca.pem", "2001:05=u8:0", "--raw"});
  EXPECT_EQ(command.action, ClientAction::Write);
  EXPECT_EQ(command.settings.url, "https://device.example/KVRWebService.dll");
  EXPECT_EQ(command.settings.netId, (std::array<uint8_t, 6>{10, 0, 0, 2, 1, 255}));
  EXPECT_EQ(command.settings.port, 852);
  EXPECT_DOUBLE_EQ(command.settings.timeoutSeconds, 2.5);
  EXPECT_EQ(command.settings.user, "operator");
  EXPECT_EQ(command.settings.caFile, "/etc/plant/ca.pem");
  EXPECT_TRUE(command.settings.raw);
  ASSERT_EQ(command.writes.size(), 2u);
  EXPECT_EQ(command.writes[1].object.Name(), "2001:05");
}

TEST(ClientCommand, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(Parse({"--help"}).action, ClientAction::Help);
  EXPECT_EQ(Parse({"-h", "list"}).action, ClientAction::Help);
  EXPECT_EQ(Parse({"read", "--version"}).action, ClientAction::Version);
  EXPECT_EQ(Parse({"-V"}).action, ClientAction::Version);
}

TEST(ClientCommand, ReadItemsGiveTheirObjectLengthAndType) {
  struct Case {
    std::string_view text;
    uint32_t indexOffset;
    uint32_t length;
    std::optional<ValueType> type;
  };
  const Case cases[] = {
      {"1000:01", 0x10000001, 64, std::nullopt},
      {"1:2", 0x00010002, 64, std::nullopt},
      {"ffff:FF", 0xFFFF00FF, 64, std::nullopt},
      {"2000:02:128", 0x20000002, 128, std::nullopt},
      {"2000:02:1048576", 0x20000002, 1048576, std::nullopt},
      {"2001:01:f32", 0x20010001, 4, ValueType::F32},
      {"2003:01:f64", 0x20030001, 8, ValueType::F64},
      {"2001:02:u8", 0x20010002, 1, ValueType::U8},
      {"1000:04:u16", 0x10000004, 2, ValueType::U16},
      {"2000:01:text", 0x20000001, 64, ValueType::Text},
      {"2003:02:bytes", 0x20030002, 64, ValueType::Bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReadItem item = ParseReadItem(c.text);
    EXPECT_EQ(item.object.IndexOffset(), c.indexOffset);
    EXPECT_EQ(item.length, c.length);
    EXPECT_EQ(item.type, c.type);
  }
}

TEST(ClientCommand, WriteValuesBecomeTheBytesTheDeviceStores) {
  struct Case {
    std::string_view text;
    std::string hex;
  };
  const Case cases[] = {
      {"2001:01=f32:21.5", "0000ac41"},
      {"2003:01=f64:-0.5", "000000000000e0bf"},
      {"2001:03=i32:-1000", "18fcffff"},
      {"2001:02=u8:255", "ff"},
      {"2001:02=u8:0x7f", "7f"},
      {"2002:02=u16:0x1234", "3412"},
      {"2002:01=u32:1000", "e8030000"},
      {"3000:01=u64:18446744073709551615", "ffffffffffffffff"},
      {"3000:01=i64:-2", "feffffffffffffff"},
      {"3000:01=i8:-128", "80"},
      {"3000:01=i16:-32768", "0080"},
      // Everything after the type's colon is the text, '=' and ':' included.
      {"2000:01=text:a=b:c", "613d623a63"},
      {"2000:02=text:", ""},
      {"2003:02=bytes:00ff10", "00ff10"},
      {"2003:02=bytes:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexOf(ParseWriteItem(c.text).data), c.hex);
  }
}

TEST(ClientCommand, NamesStandWhereAddressesDo) {
  const ClientCommand read = Parse({"read", "control.setpoint", "abcd:01", "status.load.1min"});
  ASSERT_EQ(read.reads.size(), 3u);
  EXPECT_EQ(read.reads[0].name, "control.setpoint");
  EXPECT_EQ(read.reads[1].name, "");
  EXPECT_EQ(read.reads[1].object.IndexOffset(), 0xabcd0001u);
  EXPECT_TRUE(read.NeedsDirectory());
  EXPECT_FALSE(Parse({"read", "1000:01"}).NeedsDirectory());

  const ClientCommand write =
      Parse({"write", "control.mode=2", "device.location=text:Hall 3", "2001:05=u8:1"});
  ASSERT_EQ(write.writes.size(), 3u);
  EXPECT_EQ(write.writes[0].name, "control.mode");
  EXPECT_EQ(write.writes[0].valueText, "2");
  // After a name, everything past '=' is the value.
  EXPECT_EQ(write.writes[1].valueText, "text:Hall 3");
  EXPECT_EQ(write.writes[2].name, "");
  EXPECT_EQ(HexOf(write.writes[2].data), "01");

  const ClientCommand watch =
      Parse({"watch", "status.load.1min", "--interval", "0.25", "--count=3", "--json"});
  EXPECT_EQ(watch.action, ClientAction::Watch);
  EXPECT_DOUBLE_EQ(watch.intervalSeconds, 0.25);
  EXPECT_EQ(watch.watchCount, 3u);
  EXPECT_TRUE(watch.settings.json);

  const ClientCommand list = Parse({"list", "control"});
  EXPECT_EQ(list.action, ClientAction::List);
  EXPECT_EQ(list.filter, "control");
  EXPECT_TRUE(list.NeedsDirectory());
  EXPECT_EQ(Parse({"list"}).filter, "");
}

TEST(ClientCommand, BadArgumentsAreRefusedWithWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string message;
  };
  const std::vector<std::string_view> tooMany(302, "1000:01");
  std::vector<std::string_view> readTooMany = tooMany;
  readTooMany[0] = "read";
  const Case cases[] = {
      {{}, "read, write, list, watch, routes, whoami or audit what?"},
      {{"routes", "1000:01"}, "routes takes no objects"},
      {{"--all-routes", "write", "2001:02=u8:1"}, "--all-routes goes with read only"},
      {{"--all-routes", "--net-id", "10.0.0.2.1.1", "read", "1000:01"}, "leave out --net-id"},
      {{"--all-routes=1", "read", "1000:01"}, "--all-routes takes no value"},
      {{"frobnicate", "1000:01"}, "unknown command 'frobnicate'"},
      {{"list", "control", "status"}, "list takes one filter at most"},
      {{"list", "--json=yes"}, "--json takes no value"},
      {{"watch"}, "give 1 to 300 objects, not 0"},
      {{"watch", "1000:01", "--interval", "0"}, "--interval wants seconds above 0"},
      {{"watch", "1000:01", "--interval=86401"}, "--interval wants seconds"},
      {{"watch", "1000:01", "--count", "0"}, "--count wants a number of reads above 0"},
      {{"watch", "1000:01", "--count", "-3"}, "--count wants"},
      {{"read"}, "give 1 to 300 objects, not 0"},
      {readTooMany, "give 1 to 300 objects, not 301"},
      {{"read", "1000"}, "an object is IIII:SS"},
      {{"read", "10000:01"}, "an object is IIII:SS"},
      {{"read", "1000:100"}, "an object is IIII:SS"},
      {{"read", "g000:01"}, "an object is IIII:SS"},
      {{"read", ":01"}, "an object is IIII:SS"},
      {{"read", "1000:01:0"}, "a read length is a type or a byte count from 1 to 1048576"},
      {{"read", "1000:01:1048577"}, "a read length"},
      {{"read", "1000:01:f16"}, "a read length"},
      {{"read", "1000:01:-4"}, "a read length"},
      {{"write", "2001:01"}, "a write is NAME=VALUE or OBJECT=TYPE:VALUE"},
      {{"write", "2001:01=21.5"}, "a write is NAME=VALUE or OBJECT=TYPE:VALUE"},
      {{"write", "2001:01=f16:1"}, "unknown type 'f16'"},
      {{"write", "2001:02=u8:256"},
       "bad u8 value '256' in '2001:02=u8:256': u8 takes a whole number from 0 to 255, decimal "
       "or 0x hex"},
      {{"write", "2001:03=i16:40000"}, "i16 takes a whole number from -32768 to 32767"},
      {{"write", "2001:01=f32:1e39"},
       "f32 takes a number such as 21.5 or -1e-3, at most about 3.4e38"},
      {{"write", "2001:02=u8:-1"}, "bad u8 value"},
      {{"write", "2001:02=i8:128"}, "bad i8 value"},
      {{"write", "2001:01=f32:warm"}, "bad f32 value"},
      {{"write", "2001:01=f32:"}, "bad f32 value"},
      {{"write", "2003:02=bytes:abc"},
       "bad bytes value 'abc' in '2003:02=bytes:abc': bytes takes hex digit pairs"},
      {{"write", "2003:02=bytes:zz"}, "bad bytes value"},
      {{"--net-id", "1.2.3.4.5", "read", "1:1"}, "a network identifier is six numbers"},
      {{"--net-id", "1.2.3.4.5.6.7", "read", "1:1"}, "network identifier"},
      {{"--net-id", "1.2.3.4.5.256", "read", "1:1"}, "network identifier"},
      {{"--net-id", "1..3.4.5.6", "read", "1:1"}, "network identifier"},
      {{"--port", "65536", "read", "1:1"}, "--port wants a number from 0 to 65535"},
      {{"--port", "-1", "read", "1:1"}, "--port"},
      {{"--timeout", "0", "read", "1:1"}, "--timeout wants seconds above 0"},
      {{"--timeout", "soon", "read", "1:1"}, "--timeout"},
      {{"--timeout", "86401", "read", "1:1"}, "--timeout"},
      {{"--user", "op:secret", "read", "1:1"}, "--user wants a non-empty name without ':'"},
      {{"--user=", "read", "1:1"}, "--user"},
      // The password never travels on the command line.
      {{"--password", "secret", "read", "1:1"}, "unknown option '--password'"},
      {{"read", "1:1", "--url"}, "--url wants a value"},
      {{"--url", "http://op:secret@127.0.0.1/KVRWebService.dll", "read", "1:1"},
       "--url must not carry a user or password"},
      {{"--url=https://op@device/", "read", "1:1"}, "--url must not carry"},
      {{"--raw=yes", "read", "1:1"}, "--raw takes no value"},
      {{"whoami", "1000:01"}, "whoami takes no objects"},
      {{"--net-id", "10.0.0.2.1.1", "whoami"}, "whoami asks the device at --url"},
      {{"audit", "operator"}, "audit narrows by user=NAME or object=OBJECT"},
      {{"audit", "object=zz:zz"}, "an object is IIII:SS"},
      {{"audit", "user="}, "audit narrows by"},
      {{"--last", "0", "audit"}, "--last wants a number of lines from 1"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (std::string_view argument : c.arguments) {
      line += std::string(argument) + " ";
    }
    SCOPED_TRACE(line.substr(0, 80));
    try {
      ParseClientCommand(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(ClientCommand, AuditReadsALocalFileNarrowedByUserAndObject) {
  const ClientCommand plain = Parse({"audit"});
  EXPECT_EQ(plain.action, ClientAction::Audit);
  EXPECT_EQ(plain.auditFile, "/var/log/kvr/audit.log");
  EXPECT_EQ(plain.auditLast, 20u);
  const ClientCommand narrowed = Parse(
      {"--file", "/tmp/trail", "--last=5", "audit", "user=operator", "object=2001:1", "--json"});
  EXPECT_EQ(narrowed.auditFile, "/tmp/trail");
  EXPECT_EQ(narrowed.auditLast, 5u);
  EXPECT_EQ(narrowed.auditUser, "operator");
  EXPECT_EQ(narrowed.auditObject, "2001:01") << "written as the trail writes it";
  EXPECT_TRUE(narrowed.settings.json);
  EXPECT_EQ(Parse({"audit", "object=control.setpoint"}).auditObject, "control.setpoint");
  EXPECT_EQ(Parse({"whoami"}).action, ClientAction::WhoAmI);
}

TEST(ClientCommand, EnvironmentGivesDefaultsThatTheOptionsOverride) {
  const ClientEnvironment environment{"http://10.1.2.3:9090/KVRWebService.dll", "10.0.0.2.1.1"};
  struct Case {
    std::vector<std::string_view> arguments;
    ClientEnvironment environment;
    std::string url;
    std::array<uint8_t, 6> netId;
  };
  const std::string local = "http://127.0.0.1:8080/KVRWebService.dll";
  const Case cases[] = {
      {{"read", "1000:01"}, environment, std::string(environment.url), {10, 0, 0, 2, 1, 1}},
      {{"--url", "http://a/x.dll", "--net-id=1.2.3.4.5.6", "read", "1000:01"},
       environment,
       "http://a/x.dll",
       {1, 2, 3, 4, 5, 6}},
      {{"read", "1000:01", "--net-id", "0.0.0.0.0.0"},
       environment,
       std::string(environment.url),
       {}},
      {{"read", "1000:01"}, {"", ""}, local, {}},
      {{"read", "1000:01"}, {"", "7.7.7.7.7.7"}, local, {7, 7, 7, 7, 7, 7}},
      // Every routed device: the environment's device does not stand for it.
      {{"--all-routes", "read", "1000:01"}, environment, std::string(environment.url), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments[0]) + " / " + std::string(c.environment.url));
    const ClientCommand command = ParseClientCommand(c.arguments, c.environment);
    EXPECT_EQ(command.settings.url, c.url);
    EXPECT_EQ(command.settings.netId, c.netId);
  }
}

TEST(ClientCommand, BadEnvironmentNamesItsVariable) {
  const std::pair<ClientEnvironment, std::string> cases[] = {
      {{"", "10.0.0.2.1"}, "KVR_NET_ID: a network identifier is six numbers"},
      {{"http://op:secret@device/KVRWebService.dll", ""}, "KVR_URL must not carry a user"},
  };
  for (const auto& [environment, message] : cases) {
    try {
      ParseClientCommand({"read", "1000:01"}, environment);
      ADD_FAILURE() << "accepted " << message;
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(ClientCommand, ThreeHundredObjectsAreTheMost) {
  std::vector<std::string_view> arguments(301, "2001:02=u8:1");
  arguments[0] = "write";
  EXPECT_EQ(Parse(arguments).writes.size(), 300u);
}

} // namespace
} // namespace kvr
