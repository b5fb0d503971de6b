// kvr-client against kvr-webhost serving the real extension and device libraries, from a copy
// of the shipped library directory so that the stored values stay the test's own.
#include "tests/doubles/test_environment.h"
#include "tests/support/host_process.h"
#include "tests/support/wire_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

// What one run of the client left behind. exit stays -1 when the command could not be started or
// did not end by exiting.
struct ClientRun {
  int exit = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Inside single quotes the shell changes nothing, and a quote in
// the text closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using wire_bytes::HexOf;

const std::string Password = "pl@nt floor 7";

// Gives each test its own directory, library copies, password file and running host, so writes
// made by one test are not seen by another. Tests call Client, which runs the real client program
// through a shell and collects its exit code and both outputs.
class ClientAgainstDevice : public ::testing::Test {
protected:
  // Everything the host is started with must exist before the start: libraries, registry file and
  // password file. The registry stream is a temporary, closed at the end of its statement, so the
  // file is complete by then. The dword values are hexadecimal: 3e8 is a connect timeout of 1000
  // ms and 7d0 a timeout of 2000 ms.
  void SetUp() override {
    for (const char* file :
         {KVR_EXTENSION_LIBRARY, KVR_DEVICE_LIBRARY, KVR_REMOTE_LIBRARY, KVR_DEVICE_PARAMETERS}) {
      fs::copy_file(file, dir_ / fs::path(file).filename());
    }
    // Remote access on, with a route to a device that is not there.
    std::ofstream(dir_ / "device.reg") << "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n"
                                          "\"HuxCommunicationEnabled\"=dword:00000001\n"
                                          "\"HuxConnectTimeoutMs\"=dword:000003e8\n"
                                          "\"HuxTimeoutMs\"=dword:000007d0\n\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\n"
                                          "\"10.0.0.2.1.1\"=\"http://127.0.0.1:"
                                       << ClosedPort() << "/KVRWebService.dll\"\n";
    const fs::path passwords = dir_ / "passwords";
    // The password goes in on standard input with a line end. The user "op" and its write role are
    // what Client signs in with and what the whoami test expects.
    ASSERT_EQ(RunCommand(std::string(KVR_WEBHOST_BIN) + " passwd --role write " +
                             passwords.string() + " op",
                         Password + "\n"),
              0);
    std::vector<std::string> arguments = {
        "--extension",     (dir_ / fs::path(KVR_EXTENSION_LIBRARY).filename()).string(),
        "--library-path",  dir_.string(),
        "--registry-file", (dir_ / "device.reg").string(),
        "--password-file", passwords.string(),
        "--audit-log",     (dir_ / "audit.log").string()};
    // Called from SetUp and not from a constructor, so the override of a derived fixture is the
    // one that runs.
    const std::vector<std::string> more = MoreHostArguments();
    arguments.insert(arguments.end(), more.begin(), more.end());
    host_ = std::make_unique<HostProcess>(arguments);
    ASSERT_TRUE(host_->Running()) << host_->Output();
    // Extra arguments are taken to mean a host that serves TLS, and the URL follows from that. An
    // override that adds other options has to change this test too.
    url_ = host_->Url("/KVRWebService.dll", !more.empty());
  }

  // Lets a derived fixture add host options. It runs after dir_ has been filled and before the
  // host starts, so it may create files there for the host to load.
  virtual std::vector<std::string> MoreHostArguments() { return {}; }

  // The host stops before the sockets are closed, so a port from ClosedPort stays taken for as
  // long as the host may connect to it.
  void TearDown() override {
    host_.reset();
    for (int socket : closed_) {
      close(socket);
    }
  }

  // A loopback port bound but not listening: connections to it are refused.
  uint16_t ClosedPort() {
    // The socket is kept open in closed_ until TearDown, because closing it here would let another
    // process take the port and answer on it. SOCK_CLOEXEC keeps the host and client processes
    // from inheriting it.
    const int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (closed >= 0) {
      closed_.push_back(closed);
    }
    // The port is left at zero, so bind picks a free one and getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (closed < 0 || bind(closed, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded and 0 returned.
      ADD_FAILURE() << "no loopback port";
      return 0;
    }
    return ntohs(address.sin_port);
  }

  // Runs the client with the host's URL and user; the password goes through the environment
  // unless password is nothing. prefix runs before the client (such as "setsid -w").
  ClientRun Client(const std::vector<std::string>& arguments,
                   std::optional<std::string> password = Password, const std::string& prefix = "") {
    // prefix is left unquoted so that it can hold several words, such as "env" with its settings.
    // The client path and each argument are quoted.
    std::string line = prefix + " " + ShellQuoted(KVR_CLIENT_BIN) + " --timeout 20 --user op";
    if (giveUrl_) {
      line += " --url " + ShellQuoted(url_);
    }
    for (const std::string& argument : arguments) {
      line.append(" ").append(ShellQuoted(argument));
    }
    const fs::path errFile = dir_ / "client.err";
    // popen gives back only standard output, so standard error goes to a file that each run
    // overwrites.
    line += " 2>" + ShellQuoted(errFile.string());
    if (password) {
      // Set in the test's own process, from which the shell and the client inherit it. That keeps
      // the password off the command line.
      setenv("KVR_PASSWORD", password->c_str(), 1);
    } else {
      unsetenv("KVR_PASSWORD");
    }
    ClientRun run;
    std::FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << line;
      return run;
    }
    char chunk[4096];
    // Reads up to the end of the output before pclose, so the client is not cut off while it is
    // still writing. Appending by length keeps zero bytes.
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
      run.out.append(chunk, got);
    }
    const int status = pclose(pipe);
    // Removed again so that the password does not linger in the environment of programs the test
    // starts later.
    unsetenv("KVR_PASSWORD");
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the command, when the file is complete.
    run.err = Slurp(errFile);
    return run;
  }

  // Must stay declared before dir_, which is initialised from it. Members are destroyed in reverse
  // order, so the directory also outlasts host_.
  doubles::TemporaryDirectory directory_;
  const fs::path dir_ = directory_.Path();
  // Off: the client takes its URL from the environment.
  bool giveUrl_ = true;
  std::vector<int> closed_;
  std::unique_ptr<HostProcess> host_;
  // Read by Client at each call, so a test may point the client elsewhere after SetUp.
  std::string url_;
};

TEST_F(ClientAgainstDevice, SaysWhoItIsAndReadsTheTrailOfItsWrites) {
  const ClientRun whoami = Client({"whoami"});
  EXPECT_EQ(whoami.exit, 0) << whoami.err;
  EXPECT_EQ(whoami.out, "user op, role write: reads and writes, may read the audit trail\n"
                        "the device keeps an audit trail\n");
  ASSERT_EQ(Client({"write", "control.mode=2"}).exit, 0);
  const std::string trail = (dir_ / "audit.log").string();
  // The host appends the trail on a thread of its own, a moment after the answer.
  const std::string line = " op 127.0.0.1 0.0.0.0.0.0 2001:02 control.mode 0 -> 2 written\n";
  ClientRun audit;
  // Waits up to 100 times 50 ms, about five seconds, plus the time of the client runs, and stops
  // at the first match.
  for (int tries = 0; tries < 100; ++tries) {
    audit = Client({"--file", trail, "audit", "object=control.mode"});
    if (audit.out.find(line) != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(audit.exit, 0) << audit.err;
  EXPECT_NE(audit.out.find(line), std::string::npos) << audit.out;
  // A filter that matches no record prints nothing.
  EXPECT_EQ(Client({"--file", trail, "audit", "user=nobody"}).out, "");
}

TEST_F(ClientAgainstDevice, WritesParametersAndReadsThemBack) {
  // Each write has its own result: the read-only object is refused while the two before it are
  // stored, and one refusal is enough for exit code 1. The quotes in the text also go through
  // ShellQuoted.
  const ClientRun written =
      Client({"write", "2001:03=i32:-4321", "2000:01=text:Hall 3 'north'", "2004:01=u16:5"});
  EXPECT_EQ(written.out, "2001:03 0x00000000 ok\n2000:01 0x00000000 ok\n2004:01 0xECA60202 (the "
                         "object is read-only)\n");
  EXPECT_EQ(written.exit, 1) << written.err;

  // Values show as little-endian bytes: -4321 is 0xFFFFEF1F and prints as 1fefffff. 2004:01 still
  // reads 3, so the refused write of 5 left it alone.
  const ClientRun read = Client({"read", "2001:03:i32", "2000:01", "2004:01:u16"});
  EXPECT_EQ(read.out, "2001:03 0x00000000 ok 4 bytes 1fefffff i32 -4321\n"
                      "2000:01 0x00000000 ok 14 bytes " +
                          HexOf("Hall 3 'north'") +
                          " \"Hall 3 'north'\"\n"
                          "2004:01 0x00000000 ok 2 bytes 0300 u16 3\n");
  EXPECT_EQ(read.exit, 0) << read.err;
  EXPECT_EQ(read.err, "");
}

TEST_F(ClientAgainstDevice, FindsObjectsByNameThroughTheDirectory) {
  const ClientRun list = Client({"list", "control.limit"});
  EXPECT_EQ(list.out, "2001:03  control.limit.high  i32        rw\n"
                      "2001:04  control.limit.low   i32        rw\n");
  EXPECT_EQ(list.exit, 0) << list.err;
  EXPECT_NE(Client({"list"}).out.find("1001:02  status.load.1min"), std::string::npos);

  const ClientRun written = Client({"write", "control.mode=2", "device.location=Hall 3"});
  EXPECT_EQ(written.out, "2001:02 control.mode 0x00000000 ok\n"
                         "2000:01 device.location 0x00000000 ok\n");
  EXPECT_EQ(written.exit, 0) << written.err;
  // Named objects need no type in the command, as the directory supplies it. The setpoint 21.5 is
  // the f32 0x41AC0000, shown as 0000ac41 with its unit.
  const ClientRun read = Client({"read", "control.mode", "device.location", "control.setpoint"});
  EXPECT_EQ(read.out, "2001:02 control.mode 0x00000000 ok 1 bytes 02 u8 2\n"
                      "2000:01 device.location 0x00000000 ok 6 bytes " +
                          HexOf("Hall 3") +
                          " \"Hall 3\"\n"
                          "2001:01 control.setpoint 0x00000000 ok 4 bytes 0000ac41 f32 21.5 °C\n");
  EXPECT_EQ(read.exit, 0) << read.err;

  const ClientRun json = Client({"--json", "read", "control.setpoint"});
  EXPECT_NE(json.out.find("\"name\": \"control.setpoint\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"value\": 21.5"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"shown\": \"21.5 °C\""), std::string::npos) << json.out;

  // A scale and a time show as the directory's units say, in a read and in a watch.
  const ClientRun status = Client({"read", "status.load.1min", "status.time"});
  EXPECT_TRUE(std::regex_search(
      status.out, std::regex("1001:02 status.load.1min .* u32 [0-9]+ = [0-9]+\\.[0-9]{2}\n")))
      << status.out;
  EXPECT_TRUE(std::regex_search(
      status.out,
      std::regex(
          "1001:08 status.time .* u64 [0-9]+ = 2[0-9]{3}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n")))
      << status.out;
  // A watch shows just the scaled value, without the raw number a read prints before it.
  const ClientRun watched =
      Client({"watch", "status.load.1min", "--interval", "0.1", "--count", "1"});
  EXPECT_TRUE(
      std::regex_search(watched.out, std::regex(" 1001:02 status.load.1min [0-9]+\\.[0-9]{2}\n")))
      << watched.out;

  const ClientRun watch = Client({"watch", "control.mode", "--interval", "0.1", "--count", "2"});
  EXPECT_EQ(watch.exit, 0) << watch.err;
  ASSERT_GT(watch.out.size(), 21u);
  // Cutting the 20 characters of the time leaves a single line after two reads, since the
  // unchanged mode is not printed again.
  EXPECT_EQ(watch.out.substr(20), " 2001:02 control.mode 2\n");

  // The name is refused as a usage error, exit code 2, and not as a failed read.
  const ClientRun unknown = Client({"read", "control.missing"});
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_NE(unknown.err.find("no object named 'control.missing'"), std::string::npos);
}

// Sets up one route to a second live host and one to a closed port, then checks that the dead
// route does not keep the answer of the live one from being shown.
TEST_F(ClientAgainstDevice, ListsItsRoutesAndReadsEveryRoutedDeviceAtOnce) {
  std::ofstream(dir_ / "b.reg") << "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n"
                                   "\"DeviceName\"=\"device-b\"\n"
                                   "\"ParameterStore\"=\"b.store\"\n";
  // The second host shares the libraries but has its own registry file, with its own device name
  // and store, so its answers can be told from those of the first.
  HostProcess deviceB({"--extension", (dir_ / fs::path(KVR_EXTENSION_LIBRARY).filename()).string(),
                       "--library-path", dir_.string(), "--registry-file",
                       (dir_ / "b.reg").string()});
  ASSERT_TRUE(deviceB.Running()) << deviceB.Output();
  const std::string deadPort = std::to_string(ClosedPort());
  // Replaces the registry file while the first host is running, so the checks below also depend on
  // the host taking up changed routes. It comes after the start of deviceB because the route needs
  // that host's port.
  std::ofstream(dir_ / "device.reg") << "Windows Registry Editor Version 5.00\n\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n"
                                        "\"HuxCommunicationEnabled\"=dword:00000001\n\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\n"
                                        "\"10.0.0.2.1.1\"=\"http://127.0.0.1:"
                                     << deadPort
                                     << "/KVRWebService.dll\"\n"
                                        "\"10.0.0.3.1.1\"=\""
                                     << deviceB.Url("/KVRWebService.dll") << "\"\n";

  const ClientRun all = Client({"--all-routes", "read", "identity.name", "1000:02:text"});
  // One failed route makes the exit code 4, even though the other device answered.
  EXPECT_EQ(all.exit, 4) << all.err;
  const std::string answered = "10.0.0.3.1.1 identity.name=\"device-b\" 1000:02=\"1.1.0.5\"\n";
  // The device that answered is printed first although its net id is the higher one; the failed
  // route follows.
  ASSERT_EQ(all.out.substr(0, answered.size()), answered) << all.out;
  const std::string failed = all.out.substr(answered.size());
  // rfind with position 0 matches only at the start of the text, so this is a prefix check.
  EXPECT_EQ(failed.rfind("10.0.0.2.1.1 error: ", 0), 0u) << failed;
  EXPECT_NE(failed.find("(route failing, last error 0xECA80102 connect_failed: Failed to connect "
                        "to 127.0.0.1 port " +
                        deadPort),
            std::string::npos)
      << failed;
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2);

  const ClientRun json = Client({"--json", "--all-routes", "read", "identity.name"});
  EXPECT_NE(json.out.find("{\"netId\":\"10.0.0.3.1.1\",\"host\":\"127.0.0.1:" +
                          std::to_string(deviceB.Port()) + "\",\"readings\":[{"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"netId\":\"10.0.0.2.1.1\",\"host\":\"127.0.0.1:" + deadPort +
                          "\",\"error\":\""),
            std::string::npos)
      << json.out;

  // Must follow the reads above: the failing state and last error shown here come from their
  // attempts. This list runs by net id, so the dead route stands before the healthy one, unlike in
  // the read.
  const ClientRun routes = Client({"routes"});
  EXPECT_EQ(routes.exit, 0) << routes.err;
  std::istringstream lines(routes.out);
  std::string header, dead, healthy;
  std::getline(lines, header);
  std::getline(lines, dead);
  std::getline(lines, healthy);
  EXPECT_EQ(header.rfind("NET ID", 0), 0u) << routes.out;
  EXPECT_NE(dead.find("failing"), std::string::npos) << routes.out;
  EXPECT_NE(dead.find("0xECA80102 connect_failed"), std::string::npos) << routes.out;
  EXPECT_EQ(healthy.rfind("10.0.0.3.1.1", 0), 0u) << routes.out;
  EXPECT_NE(healthy.find(" ok "), std::string::npos) << routes.out;
  EXPECT_NE(healthy.find("  -"), std::string::npos) << routes.out;

  // Asking for every route and for one net id contradict each other, which is a usage error.
  EXPECT_EQ(Client({"--all-routes", "--net-id", "10.0.0.3.1.1", "read", "1000:01"}).exit, 2);
}

TEST_F(ClientAgainstDevice, ReadsTheDeviceName) {
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name is terminated even if it is cut.
  // The fixture's registry file sets no DeviceName, and the device then goes by the name of the
  // machine.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string name = host;
  const ClientRun run = Client({"read", "1000:01"});
  EXPECT_EQ(run.out, "1000:01 0x00000000 ok " + std::to_string(name.size()) + " bytes " +
                         HexOf(name) + " \"" + name + "\"\n");
  EXPECT_EQ(run.exit, 0) << run.err;
}

TEST_F(ClientAgainstDevice, FaultOfTheServiceIsReportedWithItsCode) {
  // Six reads of 1 MiB ask for more read buffer than a command may have.
  const std::vector<std::string> arguments = {"read",
                                              "2000:01:1048576",
                                              "2000:01:1048576",
                                              "2000:01:1048576",
                                              "2000:01:1048576",
                                              "2000:01:1048576",
                                              "2000:01:1048576"};
  const ClientRun run = Client(arguments);
  // A fault refuses the whole call, so it has its own exit code, 3, and no result line is printed.
  // The message shows the same 32 bits twice, in hex and as a signed number.
  EXPECT_EQ(run.exit, 3);
  EXPECT_EQ(run.err,
            "kvr-client: fault 0xA03D0106 (-1606614778): Maximum length of readbuffer reached\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(ClientAgainstDevice, UnreachableOtherDeviceGivesAnEmptyReadBuffer) {
  // Uses the route written in SetUp, whose port refuses connections. The call to the host itself
  // succeeds, so this is exit code 4 and not the transport failure 5.
  const ClientRun run = Client({"--net-id", "10.0.0.2.1.1", "read", "1000:01"});
  EXPECT_EQ(run.exit, 4);
  EXPECT_NE(run.err.find("ppRdData is empty"), std::string::npos) << run.err;
  // The device goes on serving its own objects.
  EXPECT_EQ(Client({"read", "1000:02"}).exit, 0);
}

TEST_F(ClientAgainstDevice, EnvironmentNamesTheServiceAndTheDevice) {
  // Without this, Client would add --url and the environment's address would not be put to use.
  giveUrl_ = false;
  const std::string environment = "env KVR_URL=" + ShellQuoted(url_) + " KVR_NET_ID=10.0.0.2.1.1";
  // Routed to the other device, which is not there: the call reached the host.
  const ClientRun routed = Client({"read", "1000:01"}, Password, environment);
  EXPECT_EQ(routed.exit, 4) << routed.err;
  EXPECT_NE(routed.err.find("ppRdData is empty"), std::string::npos) << routed.err;
  // An option on the command line wins over KVR_NET_ID, and the all-zero net id selects the host's
  // own device.
  const ClientRun local =
      Client({"--net-id", "0.0.0.0.0.0", "read", "1000:02"}, Password, environment);
  EXPECT_EQ(local.exit, 0) << local.err;
  // The environment's URL is where the client goes: here a port with no service.
  const ClientRun unset =
      Client({"read", "1000:02"}, Password,
             "env KVR_URL=http://127.0.0.1:" + std::to_string(ClosedPort()) + "/KVRWebService.dll");
  EXPECT_EQ(unset.exit, 5) << unset.err;
}

TEST_F(ClientAgainstDevice, WrongOrMissingPasswordIsRefused) {
  const ClientRun wrong = Client({"read", "1000:02"}, "guess");
  EXPECT_EQ(wrong.exit, 5);
  EXPECT_NE(wrong.err.find("answered HTTP 401"), std::string::npos) << wrong.err;
  // Without a terminal to ask on, there is no password to send.
  const ClientRun missing = Client({"read", "1000:02"}, std::nullopt, "setsid -w");
  EXPECT_EQ(missing.exit, 2);
  EXPECT_NE(missing.err.find("no password for op: set KVR_PASSWORD"), std::string::npos)
      << missing.err;
}

TEST_F(ClientAgainstDevice, UnreachableServiceIsATransportFailure) {
  // The host from SetUp is still running; only the address given to the client changes.
  url_ = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/KVRWebService.dll";
  const ClientRun run = Client({"read", "1000:01"});
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.err.find("kvr-client: " + url_ + ": "), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// The host answers over TLS with a certificate of its own, which no system store knows.
class ClientAgainstSecureDevice : public ClientAgainstDevice {
protected:
  // SetUp calls this before starting the host, which loads both files. The certificate is
  // self-signed, so it can serve as its own authority in --cacert. It names the IP address as
  // subjectAltName because the client connects by address, and -nodes leaves the key without a
  // passphrase that nobody could type.
  std::vector<std::string> MoreHostArguments() override {
    cert_ = (dir_ / "cert.pem").string();
    const std::string key = (dir_ / "key.pem").string();
    const int made = RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                key + " -out " + cert_ + " 2>/dev/null");
    EXPECT_EQ(made, 0);
    return {"--tls-cert", cert_, "--tls-key", key};
  }

  // Filled during SetUp and used by the test as the certificate to trust.
  std::string cert_;
};

// The same read is run twice and only --cacert differs, so the certificate check alone decides.
// Without it the client must stop with exit code 5 and print no value.
TEST_F(ClientAgainstSecureDevice, VerifiesTheServiceAgainstTheGivenCertificates) {
  const ClientRun unverified = Client({"read", "1000:02"});
  EXPECT_EQ(unverified.exit, 5);
  EXPECT_NE(unverified.err.find("certificate"), std::string::npos) << unverified.err;
  EXPECT_EQ(unverified.out, "");

  const ClientRun verified = Client({"--cacert", cert_, "read", "1000:02"});
  EXPECT_EQ(verified.out, "1000:02 0x00000000 ok 7 bytes 312e312e302e35 \"1.1.0.5\"\n");
  EXPECT_EQ(verified.exit, 0) << verified.err;
}

} // namespace
} // namespace kvr::test
