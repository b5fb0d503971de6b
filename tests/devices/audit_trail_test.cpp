// Roles and the audit trail as an operator meets them: two devices, each a web host with the
// extension and the device libraries, logins from a password file and an audit log; A reaches
// B through a route that logs in to B as a user of its own.
#include "soap/read_write_call.h"
#include "tests/devices/device_call.h"
#include "tests/devices/temp_directory.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/wire_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <regex>

namespace kvr {
namespace {

using nlohmann::json;
using test::HostProcess;
using wire_bytes::Le32;

// All six bytes are zero, which addresses the host that receives the command; the trail prints it
// as 0.0.0.0.0.0.
constexpr std::array<uint8_t, 6> Local{};
// Must stay the same address as the text 10.0.0.2.1.1 in A's route and in the credentials file;
// otherwise routed commands no longer find B.
constexpr std::array<uint8_t, 6> NetIdOfB{10, 0, 0, 2, 1, 1};
// Each row gives name, index:subindex, type, size in bytes, access and starting value. The tests
// lean on the details: the setpoint takes exactly four bytes, the revision is read-only and starts
// at 3, and the location starts as "Hall 1".
constexpr const char* Table = "control.setpoint 2001:01 f32 4 rw 21.5\n"
                              "device.location 2000:01 text 16 rw \"Hall 1\"\n"
                              "hardware.revision 2004:01 u16 2 ro 3\n";

// 19.5 as a little-endian float, 0x419C0000. The explicit length is needed because the first byte
// is zero: without it the string would end there and be empty.
const std::string F32_19_5("\x00\x00\x9c\x41", 4);

// The store file is named after the device, so hosts that share one directory and one table still
// keep separate values. The text ends inside the KVR key, so lines at the start of `more` become
// values of that key until `more` opens a section of its own.
std::string Registry(const std::string& name, const std::string& more) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\r\n"
         "\"ParameterTable\"=\"table.txt\"\r\n\"ParameterStore\"=\"" +
         name +
         ".store\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\r\n"
         "\"HuxCommunicationEnabled\"=dword:00000001\r\n" +
         more;
}

// Keeps the raw body beside the parsed form, because some tests compare answers byte for byte
// while others look only at result codes or fault fields.
struct Answer {
  std::string body;
  ReadWriteAnswer parsed;
};

// Posts one command as `user`, written "name:password", or empty for no login. `count` is the
// number of records at the front of `data`, and `readLength` is the number of answer bytes asked
// for: four per record for a write, eight per record plus the values for a read.
Answer Send(const HostProcess& host, const std::string& user, const std::array<uint8_t, 6>& netId,
            uint32_t indexGroup, int32_t count, int32_t readLength, const std::string& data) {
  const test::HttpResponse response =
      PostCommand(host, netId, indexGroup, count, readLength, data, user);
  // Holds for refused commands too: a fault comes back with status 200, so callers must look at
  // the parsed fault or the result codes to tell success from failure.
  EXPECT_EQ(response.status, 200) << response.body;
  return {response.body, ParseReadWriteAnswer(response.body)};
}

// The host's whole trail as GET /audit gives it: every write answered before it included.
std::vector<json> Lines(const HostProcess& host, const std::string& user) {
  test::HttpClient client;
  // Tests find their own lines by position from the front, so the trail of one host has to stay
  // below this number of lines for those positions to hold.
  test::HttpRequest request{"GET", host.Url("/audit?last=1000")};
  request.user = user;
  const test::HttpResponse response = client.Send(request);
  EXPECT_EQ(response.status, 200) << response.body;
  // Parsing with exceptions switched off yields a discarded value for malformed text; that is no
  // array, so the caller gets an empty list instead of a throw.
  const json lines = json::parse(response.body, nullptr, false);
  return lines.is_array() ? std::vector<json>(lines.begin(), lines.end()) : std::vector<json>{};
}

// These pairs must match the accounts made in SetUpTestSuite, where the password is the user's
// name followed by "-secret".
const std::string OperatorOfA = "operator:operator-secret";
const std::string GatewayOnB = "gateway:gateway-secret";

// Both hosts live for the whole suite, so values and trail lines left by one test are still there
// in the next. Tests therefore count lines from their own start and read a value first when an
// earlier test may have changed it.
class AuditTrail : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    directory_ = new TempDirectory;
    const std::string passwd = std::string(KVR_WEBHOST_BIN) + " passwd ";
    // The password goes in on standard input. `role` is pasted into the command line as it stands,
    // so it can carry further options, as the tuner's does with --objects.
    const auto user = [&](const char* file, const char* role, const char* name) {
      ASSERT_EQ(test::RunCommand(passwd + "--role " + role + " " + directory_->File(file) + " " +
                                     name + " >/dev/null",
                                 std::string(name) + "-secret\n"),
                0);
    };
    user("a.passwords", "write", "operator");
    user("a.passwords", "read", "viewer");
    user("a.passwords", "write --objects 2000:*", "tuner");
    user("b.passwords", "write", "gateway");
    directory_->Write("table.txt", Table);
    // B has to run before A is configured, because A's route contains the URL at which B listens.
    b_ = Start("b", "", "b.passwords");
    // The login A uses towards B: the target's address, then the user and password that
    // b.passwords knows. The operator's own login on A never appears in it.
    const std::string credentials =
        directory_->Write("route-credentials", "10.0.0.2.1.1 gateway:gateway-secret\n");
    // The file holds a password in plain text, so access is cut down to its owner before A starts.
    chmod(credentials.c_str(), 0600);
    // The credentials file name comes first, while the KVR key is still open; the Routes section
    // follows and maps B's address to its URL.
    a_ = Start("a",
               "\"HuxCredentialsFile\"=\"route-credentials\"\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\r\n\"10.0.0.2.1.1\"=\"" +
                   b_->Url("/KVRWebService.dll") + "\"\r\n",
               "a.passwords");
  }
  // The caller owns the returned host, and TearDownTestSuite deletes it. The registry file is
  // written while the arguments are being built, so it exists before the process starts.
  static HostProcess* Start(const std::string& name, const std::string& more,
                            const std::string& passwords) {
    std::vector<std::string> arguments{
        "--extension",     "/KVRWebService.dll=" KVR_LIBRARY_DIR "/libKVRWebService.so",
        "--library-path",  KVR_LIBRARY_DIR,
        "--registry-file", directory_->Write(name + ".reg", Registry(name, more)),
        "--audit-log",     directory_->File(name + ".audit.log")};
    if (!passwords.empty()) {
      arguments.insert(arguments.end(), {"--password-file", directory_->File(passwords)});
    }
    return new HostProcess(arguments);
  }
  // The hosts go before the directory, since their registry, stores and logs lie in it.
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete directory_;
  }
  void SetUp() override {
    ASSERT_TRUE(a_->Running()) << a_->Output();
    ASSERT_TRUE(b_->Running()) << b_->Output();
    // Taken after both hosts are known to run; these counts mark where the lines of the coming
    // test begin.
    linesOfA_ = Lines(*a_, OperatorOfA).size();
    linesOfB_ = Lines(*b_, GatewayOnB).size();
  }
  // The lines written since the test began.
  static std::vector<json> NewLines(const HostProcess& host, const std::string& user,
                                    size_t before) {
    // Relies on the trail only growing: `before` must not exceed the number of lines now returned.
    auto lines = Lines(host, user);
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
  }
  std::vector<json> NewLinesOfA() const { return NewLines(*a_, OperatorOfA, linesOfA_); }
  std::vector<json> NewLinesOfB() const { return NewLines(*b_, GatewayOnB, linesOfB_); }

  static std::string ReadSetpoint(const HostProcess& host, const std::string& user,
                                  const std::array<uint8_t, 6>& netId) {
    // Twelve bytes are a four-byte result code, a four-byte length and the four-byte float, so the
    // value starts at offset 8.
    return Send(host, user, netId, 0xF080, 1, 12, Record(0xF080, 0x2001, 1, 4)).parsed.readData;
  }

  static TempDirectory* directory_;
  static HostProcess* a_;
  static HostProcess* b_;
  size_t linesOfA_ = 0;
  size_t linesOfB_ = 0;
};

TempDirectory* AuditTrail::directory_ = nullptr;
HostProcess* AuditTrail::a_ = nullptr;
HostProcess* AuditTrail::b_ = nullptr;

TEST_F(AuditTrail, ALocalWriteIsRecordedWithWhoWhereWhatBeforeAndAfter) {
  // Read instead of assuming the table's 21.5, because an earlier test may have written the
  // setpoint.
  const std::string before = ReadSetpoint(*a_, "operator:operator-secret", Local);
  const Answer answer = Send(*a_, "operator:operator-secret", Local, 0xF081, 1, 4,
                             Record(0xF081, 0x2001, 1, 4) + F32_19_5);
  EXPECT_EQ(answer.parsed.readData, Le32(0));
  const auto lines = NewLinesOfA();
  ASSERT_EQ(lines.size(), 1u);
  const json& line = lines[0];
  EXPECT_EQ(line["user"], "operator");
  EXPECT_EQ(line["address"], "127.0.0.1");
  EXPECT_EQ(line["net_id"], "0.0.0.0.0.0");
  EXPECT_EQ(line["object"], "2001:01");
  EXPECT_EQ(line["name"], "control.setpoint");
  EXPECT_EQ(line["new"], 19.5);
  EXPECT_EQ(line["result"], "0x00000000");
  EXPECT_EQ(line["outcome"], "written");
  ASSERT_EQ(before.size(), 12u);
  float stored = 0;
  // Skips result code and length; for 21.5 the remaining bytes are 00 00 AC 41.
  std::memcpy(&stored, before.data() + 8, sizeof stored);
  EXPECT_EQ(line["old"], stored) << "the value read just before the write";
  // Milliseconds, UTC.
  EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << line["time"];

  // The next write's value before is this one's value after.
  Send(*a_, "operator:operator-secret", Local, 0xF081, 1, 4,
       Record(0xF081, 0x2001, 1, 4) + std::string("\x00\x00\xa0\x41", 4));
  // Counted from the start of the test, so the first write's line is at index 0 again and the
  // second write, 0x41A00000 or 20.0, is at index 1.
  const auto next = NewLinesOfA();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1]["old"], 19.5);
  EXPECT_EQ(next[1]["new"], 20.0);
}

TEST_F(AuditTrail, AReadUserIsRefusedWithItsOwnFaultAndTheRefusalIsRecorded) {
  const std::string before = ReadSetpoint(*a_, "viewer:viewer-secret", Local);
  ASSERT_EQ(before.size(), 12u) << "a read user reads";
  // All records come first and then their values in the same order: four bytes of float, then the
  // six of "Hall 9".
  const Answer answer =
      Send(*a_, "viewer:viewer-secret", Local, 0xF081, 2, 8,
           Record(0xF081, 0x2001, 1, 4) + Record(0xF081, 0x2000, 1, 6) + F32_19_5 + "Hall 9");
  // The fault code is the signed decimal form of 0xA03D0201, the same code the trail shows in hex:
  // 2688352769 - 4294967296 = -1606614527.
  EXPECT_EQ(answer.body,
            "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
            "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode "
            "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"string\">-1606614527"
            "</faultcode><faultstring xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" "
            "dt:dt=\"string\">Write access denied for this user</faultstring></SOAP-ENV:Fault>"
            "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
  EXPECT_EQ(ReadSetpoint(*a_, "viewer:viewer-secret", Local), before) << "nothing was written";
  const auto lines = NewLinesOfA();
  // One command with two records gives two lines, in record order, though the user got a single
  // fault.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["user"], "viewer");
  EXPECT_EQ(lines[0]["outcome"], "refused");
  EXPECT_EQ(lines[0]["result"], "0xA03D0201");
  EXPECT_EQ(lines[0]["old"], nullptr);
  EXPECT_EQ(lines[0]["new"], 19.5);
  EXPECT_EQ(lines[1]["name"], "device.location");
  EXPECT_EQ(lines[1]["new"], "Hall 9");

  // Routed, the refusal comes before the route: B hears nothing.
  const Answer routed = Send(*a_, "viewer:viewer-secret", NetIdOfB, 0xF081, 1, 4,
                             Record(0xF081, 0x2001, 1, 4) + F32_19_5);
  EXPECT_EQ(routed.parsed.faultCode, "-1606614527");
  EXPECT_TRUE(NewLinesOfB().empty());
  // The two lines of the local attempt plus one for the routed attempt.
  ASSERT_EQ(NewLinesOfA().size(), 3u);
  EXPECT_EQ(NewLinesOfA()[2]["net_id"], "10.0.0.2.1.1");
  EXPECT_EQ(NewLinesOfA()[2]["outcome"], "refused");
}

TEST_F(AuditTrail, AWriterHeldToSomeObjectsWritesThemAndNoOther) {
  const Answer allowed =
      Send(*a_, "tuner:tuner-secret", Local, 0xF081, 1, 4, Record(0xF081, 0x2000, 1, 6) + "Hall 4");
  EXPECT_EQ(allowed.parsed.readData, Le32(0));
  // One object outside its objects refuses the whole command.
  const Answer refused =
      Send(*a_, "tuner:tuner-secret", Local, 0xF081, 2, 8,
           Record(0xF081, 0x2000, 1, 6) + Record(0xF081, 0x2001, 1, 4) + "Hall 5" + F32_19_5);
  EXPECT_EQ(refused.parsed.faultCode, "-1606614527");
  EXPECT_EQ(refused.parsed.faultString, "Write access denied for this user");
  const auto lines = NewLinesOfA();
  // One line from the allowed write and two from the refused command.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["outcome"], "written");
  EXPECT_EQ(lines[1]["outcome"], "refused");
  EXPECT_EQ(lines[1]["new"], "Hall 5") << "refused, though this object alone was allowed";
  EXPECT_EQ(lines[2]["outcome"], "refused");
  test::HttpClient client;
  test::HttpRequest whoami{"GET", a_->Url("/whoami")};
  whoami.user = "tuner:tuner-secret";
  EXPECT_NE(client.Send(whoami).body.find("\"objects\":\"2000:*\""), std::string::npos);
}

TEST_F(AuditTrail, AWriteTheDeviceRefusesIsRecordedAsFailedWithItsCode) {
  // The command as a whole is accepted and each record fails for its own reason: the revision is
  // read-only, and two bytes do not fill the four-byte setpoint. Hence an answer with two result
  // codes and no fault.
  const Answer answer = Send(*a_, "operator:operator-secret", Local, 0xF081, 2, 8,
                             Record(0xF081, 0x2004, 1, 2) + Record(0xF081, 0x2001, 1, 2) +
                                 std::string("\x04\x00", 2) + "ab");
  EXPECT_EQ(answer.parsed.readData, Le32(0xECA60202) + Le32(0xECA60203));
  const auto lines = NewLinesOfA();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["name"], "hardware.revision");
  EXPECT_EQ(lines[0]["old"], 3);
  EXPECT_EQ(lines[0]["new"], 4);
  EXPECT_EQ(lines[0]["result"], "0xECA60202");
  EXPECT_EQ(lines[0]["outcome"], "failed");
  EXPECT_EQ(lines[1]["result"], "0xECA60203");
  // The bytes of "ab" are 0x61 and 0x62.
  EXPECT_EQ(lines[1]["new"], "6162") << "two bytes are no f32: shown in hex";
}

TEST_F(AuditTrail, ARoutedWriteIsRecordedByTheGatewayAndByTheTargetUnderTheRoutesUser) {
  const Answer answer = Send(*a_, "operator:operator-secret", NetIdOfB, 0xF081, 1, 4,
                             Record(0xF081, 0x2000, 1, 6) + "Hall 7");
  EXPECT_EQ(answer.parsed.readData, Le32(0));
  const auto gateway = NewLinesOfA();
  ASSERT_EQ(gateway.size(), 1u);
  EXPECT_EQ(gateway[0]["user"], "operator");
  EXPECT_EQ(gateway[0]["net_id"], "10.0.0.2.1.1");
  EXPECT_EQ(gateway[0]["object"], "2000:01");
  // A's own table has an entry for 2000:01, yet a routed line carries neither name nor old value;
  // those appear in the target's trail.
  EXPECT_EQ(gateway[0]["name"], nullptr);
  EXPECT_EQ(gateway[0]["old"], nullptr);
  EXPECT_EQ(gateway[0]["new"], "Hall 7");
  EXPECT_EQ(gateway[0]["outcome"], "routed");
  const auto target = NewLinesOfB();
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0]["user"], "gateway");
  // B records the command as one for itself, under the route's login, so the operator's name is
  // found only in A's trail.
  EXPECT_EQ(target[0]["net_id"], "0.0.0.0.0.0");
  EXPECT_EQ(target[0]["name"], "device.location");
  // Still the table's starting value, as no other test here gets a write through to B.
  EXPECT_EQ(target[0]["old"], "Hall 1");
  EXPECT_EQ(target[0]["new"], "Hall 7");
  EXPECT_EQ(target[0]["outcome"], "written");
}

// Without a password file the extension answers byte for byte as without a trail, and the
// trail records writes without a user.
TEST(AuditTrailWithoutLogins, AnswersAreUnchangedAndWritesAreRecordedWithoutAUser) {
  // Declared before the hosts, so that it is destroyed after them.
  TempDirectory directory;
  directory.Write("table.txt", Table);
  const auto start = [&](const std::string& name, bool audit) {
    std::vector<std::string> arguments{
        "--extension",     "/KVRWebService.dll=" KVR_LIBRARY_DIR "/libKVRWebService.so",
        "--library-path",  KVR_LIBRARY_DIR,
        "--registry-file", directory.Write(name + ".reg", Registry(name, ""))};
    if (audit) {
      arguments.insert(arguments.end(), {"--audit-log", directory.File(name + ".audit.log")});
    }
    return std::make_unique<HostProcess>(arguments);
  };
  // The two differ in the audit option alone. Separate stores and the same commands in the same
  // order keep their values in step, so any difference in an answer comes from the trail.
  const auto plain = start("plain", false);
  const auto audited = start("audited", true);
  ASSERT_TRUE(plain->Running()) << plain->Output();
  ASSERT_TRUE(audited->Running()) << audited->Output();
  struct Command {
    uint32_t group;
    int32_t count;
    int32_t readLength;
    std::string data;
  };
  // In order: a write where the setpoint succeeds and the read-only revision fails; a read with
  // room to spare, 64 bytes where 2 * 8 + 4 + 16 = 36 are needed; a write that leaves two bytes
  // for a four-byte result code; and a record that announces 40 bytes but brings five.
  const Command commands[] = {
      {0xF081, 2, 8, Record(0xF081, 0x2001, 1, 4) + Record(0xF081, 0x2004, 1, 2) + F32_19_5 + "xy"},
      {0xF080, 2, 64, Record(0xF080, 0x2001, 1, 4) + Record(0xF080, 0x2000, 1, 16)},
      {0xF081, 1, 2, Record(0xF081, 0x2001, 1, 4) + F32_19_5},
      {0xF081, 1, 4, Record(0xF081, 0x2000, 1, 40) + "short"},
  };
  for (const Command& command : commands) {
    EXPECT_EQ(
        Send(*audited, "", Local, command.group, command.count, command.readLength, command.data)
            .body,
        Send(*plain, "", Local, command.group, command.count, command.readLength, command.data)
            .body);
  }
  const auto lines = Lines(*audited, "");
  // Both lines stem from the first command; the read adds none.
  ASSERT_EQ(lines.size(), 2u) << "a command that fails validation writes nothing";
  EXPECT_EQ(lines[0]["user"], nullptr);
  EXPECT_EQ(lines[0]["outcome"], "written");
  EXPECT_EQ(lines[1]["outcome"], "failed");
}

} // namespace
} // namespace kvr
