// kvr-client's audit and whoami: the trail's lines as the client prints them, narrowed by user
// and object, and what it makes of the device's answer to GET /whoami.
#include "tests/doubles/test_environment.h"
#include "tools/client_audit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace kvr {
namespace {

const char* const Written =
    R"({"time":"2026-12-30T09:00:00.001Z","user":"operator","address":"192.0.2.7","net_id":"0.0.0.0.0.0","object":"2001:01","name":"control.setpoint","old":21.5,"new":19.5,"result":"0x00000000","outcome":"written"})";
const char* const Refused =
    R"({"time":"2026-12-30T09:00:01.002Z","user":"viewer","address":"192.0.2.8","net_id":"0.0.0.0.0.0","object":"2000:01","name":"device.location","old":null,"new":"Hall \"3\"","result":"0xA03D0201","outcome":"refused"})";
const char* const Failed =
    R"({"time":"2026-12-30T09:00:02.003Z","user":null,"address":"::1","net_id":"0.0.0.0.0.0","object":"2004:01","name":"hardware.revision","old":3,"new":4,"result":"0xECA60202","outcome":"failed"})";
const char* const Routed =
    R"({"time":"2026-12-30T09:00:03.004Z","user":"operator","address":"192.0.2.7","net_id":"10.0.0.2.1.1","object":"2001:01","name":null,"old":null,"new":"0000a041","result":"0x00000000","outcome":"routed"})";

class ClientAudit : public testing::Test {
protected:
  ClientAudit() {
    command_.action = ClientAction::Audit;
    command_.auditFile = directory_
                             .Write("audit.log", std::string(Written) + "\n" + Refused +
                                                     "\nnot json\n" + Failed + "\n" + Routed + "\n")
                             .string();
  }
  std::string Run(ClientExit expected = ExitOk) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(PrintAuditTrail(command_, out, err), expected) << err.str();
    errors_ = err.str();
    return out.str();
  }
  doubles::TemporaryDirectory directory_;
  ClientCommand command_;
  std::string errors_;
};

TEST_F(ClientAudit, PrintsALineForEachWriteWithWhatItsCodeMeans) {
  EXPECT_EQ(Run(),
            "2026-12-30T09:00:00.001Z operator 192.0.2.7 0.0.0.0.0.0 2001:01 control.setpoint "
            "21.5 -> 19.5 written\n"
            "2026-12-30T09:00:01.002Z viewer 192.0.2.8 0.0.0.0.0.0 2000:01 device.location ? -> "
            "\"Hall \\\"3\\\"\" refused 0xA03D0201 (write access denied for this user)\n"
            "2026-12-30T09:00:02.003Z - ::1 0.0.0.0.0.0 2004:01 hardware.revision 3 -> 4 failed "
            "0xECA60202 (the object is read-only)\n"
            "2026-12-30T09:00:03.004Z operator 192.0.2.7 10.0.0.2.1.1 2001:01 - ? -> \"0000a041\" "
            "routed\n");
}

TEST_F(ClientAudit, NarrowsByUserAndObjectAndCountsFromTheEnd) {
  command_.auditUser = "operator";
  const std::string operatorLines = Run();
  EXPECT_EQ(std::count(operatorLines.begin(), operatorLines.end(), '\n'), 2);
  command_.auditUser.clear();
  command_.auditObject = "hardware.revision";
  EXPECT_EQ(Run().rfind("2026-12-30T09:00:02.003Z", 0), 0u);
  command_.auditObject = "2001:01";
  command_.auditLast = 1;
  EXPECT_EQ(Run().rfind("2026-12-30T09:00:03.004Z", 0), 0u) << "the last one";
  command_.settings.json = true;
  const auto json = nlohmann::json::parse(Run());
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["net_id"], "10.0.0.2.1.1");
}

TEST_F(ClientAudit, AFileItCannotReadSaysWhy) {
  command_.auditFile = (directory_.Path() / "none").string();
  EXPECT_EQ(Run(ExitTransport), "");
  EXPECT_NE(errors_.find("cannot read " + command_.auditFile + ": No such file or directory"),
            std::string::npos)
      << errors_;
}

TEST(ClientWhoAmI, SaysWhatTheRoleAllows) {
  const auto print = [](const HttpReply& reply, bool json = false) {
    std::ostringstream out;
    std::ostringstream err;
    const ClientExit exit = PrintWhoAmI(reply, json, out, err);
    return std::make_tuple(exit, out.str(), err.str());
  };
  EXPECT_EQ(print({"", 200,
                   R"({"user":"viewer","role":"read","may_write":false,"may_read_audit":false,)"
                   R"("audit_trail":true})"}),
            std::make_tuple(ExitOk,
                            std::string("user viewer, role read: reads only\n"
                                        "the device keeps an audit trail\n"),
                            std::string()));
  EXPECT_EQ(std::get<1>(print({"", 200,
                               R"({"user":null,"role":null,"may_write":true,)"
                               R"("may_read_audit":true,"audit_trail":false})"})),
            "no login: the device lets every client read and write\n"
            "the device keeps no audit trail\n");
  const auto json = print({"", 200, R"({"user":"op","role":"write"})"}, true);
  EXPECT_EQ(std::get<1>(json), "{\n  \"user\": \"op\",\n  \"role\": \"write\"\n}\n");
  const auto old = print({"", 404, "Not Found"});
  EXPECT_EQ(std::get<0>(old), ExitTransport);
  EXPECT_NE(std::get<2>(old).find("HTTP 404 (a web host of an earlier build)"), std::string::npos);
  EXPECT_EQ(std::get<0>(print({"Failed to connect", 0, ""})), ExitTransport);
}

} // namespace
} // namespace kvr
