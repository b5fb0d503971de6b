// The host as an operator runs it: readiness reported to the service manager, start-up
// refusals that name the setting and the fix, health and metrics, the password command.
#include "tests/devices/temp_directory.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

// The datagram socket a service manager hands its services in NOTIFY_SOCKET.
class NotifySocket {
public:
  // Binds before the host starts, so that its first message finds the socket there and waits in
  // the queue until Receive() takes it.
  NotifySocket() {
    path_ = directory_.File("notify");
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the last byte stays zero from the
    // initialisation and ends the path.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    // A constructor cannot use the ASSERT macros, so the outcome is kept for the tests to check
    // through Bound().
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() { close(fd_); }
  bool Bound() const { return bound_; }
  std::string Environment() const { return "NOTIFY_SOCKET=" + path_; }
  // The next message, or "" after a generous wait.
  std::string Receive() const {
    // The time limit of 30 seconds turns a silent host into a failed comparison instead of a test
    // that hangs. An error from poll also gives "".
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) {
      return "";
    }
    char message[4096];
    // A datagram socket keeps message borders: one recv takes one whole message, never two run
    // together, so callers can compare it exactly. Anything beyond the 4096 bytes would be cut
    // off.
    const ssize_t size = recv(fd_, message, sizeof message, 0);
    return size > 0 ? std::string(message, static_cast<std::size_t>(size)) : "";
  }

private:
  TempDirectory directory_;
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(HostService, TellsTheManagerWhenReadyAndWhenStopping) {
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound());
  HostProcess host({}, {manager.Environment()});
  ASSERT_TRUE(host.Running()) << host.Output();

  // The start-up message carries more than one field, so the test searches in it; the stopping
  // message is compared whole.
  const std::string ready = manager.Receive();
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
  EXPECT_NE(ready.find("STATUS=listening on " + host.Url("")), std::string::npos) << ready;

  EXPECT_EQ(host.Stop(), 0) << host.Output();
  // Read after the host has exited: a datagram already sent stays queued on the manager's socket.
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
}

// Seconds and nanoseconds joined into microseconds, with the rest dropped: 5 s and 250000999 ns
// give 5250000. The seconds are widened before the multiplication, so a narrow time_t cannot
// overflow.
std::uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

// SIGHUP is the unit's reload: the manager sees it begin, stamped with the monotonic clock
// as newer managers require, and end once the logs are reopened.
TEST(HostService, TellsTheManagerAboutAReload) {
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound());
  HostProcess host({}, {manager.Environment()});
  ASSERT_TRUE(host.Running()) << host.Output();
  // Takes the start-up message off the queue; otherwise the Receive() after the signal would
  // return it in place of the reload.
  ASSERT_NE(manager.Receive().find("READY=1"), std::string::npos);

  // Two readings around the signal and its answer bracket the host's stamp. They compare because
  // processes on one machine share the monotonic clock.
  const std::uint64_t before = MonotonicMicroseconds();
  host.Signal(SIGHUP);
  const std::string reloading = manager.Receive();
  const std::uint64_t after = MonotonicMicroseconds();
  std::smatch stamp;
  // regex_match needs the whole message to fit, so a further field would fail the test. The digits
  // land in stamp[1].
  ASSERT_TRUE(std::regex_match(reloading, stamp, std::regex("RELOADING=1\nMONOTONIC_USEC=(\\d+)")))
      << reloading;
  const std::uint64_t stamped = std::stoull(stamp[1]);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
  // The end of the reload is a bare READY=1, without the STATUS line sent at start-up.
  EXPECT_EQ(manager.Receive(), "READY=1");
  EXPECT_TRUE(host.WaitForOutput("reopened the log files on SIGHUP")) << host.Output();

  EXPECT_EQ(host.Stop(), 0) << host.Output();
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
}

// A port that something else holds for as long as this lives.
class TakenPort {
public:
  // Leaves the port at 0 in the zeroed address, so the kernel picks a free one, and getsockname
  // then writes the chosen port back into the same address. A fixed number could clash with
  // something else on the machine.
  TakenPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The address holds the port in network byte order; the tests need it as an ordinary number to
    // build the --listen argument.
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { close(fd_); }
  unsigned short Port() const { return port_; }

private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// One start that must fail: a label for the failure trace, the arguments added to the common ones,
// and a piece of text that the output must contain.
struct Refusal {
  std::string name;
  std::vector<std::string> arguments;
  std::string message;
};

// Runs the host once per row and expects exit code 2, the row's message, and no sign of the
// extension in the output.
TEST(HostStartup, SettingsThatCannotWorkAreRefusedBeforeAnyExtensionLoads) {
  TempDirectory dir;
  const std::string badRegistry =
      dir.Write("bad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n"
                           "\"HuxTimeoutMs\"=dword:1000\n\"Typo\"=dwrod:1\n");
  const std::string wrongHeader = dir.Write("header.reg", "Windows Registry Editor\n");
  fs::create_directory(dir.File("certs"));
  // Must live until the loop is over, since its destructor gives the port back and the last row
  // would then start normally.
  const TakenPort taken;
  const std::string takenAddress = "127.0.0.1:" + std::to_string(taken.Port());
  // Several rows also pin the order of the checks. In "missing key" the certificate is no PEM
  // either, yet the message is about the key, so both paths are looked at before the certificate
  // is parsed. The audit log row fails on its missing directory.
  const Refusal refusals[] = {
      {"missing registry file",
       {"--registry-file", dir.File("missing.reg")},
       "registry-file: " + dir.File("missing.reg") + " does not exist; give the right path"},
      {"registry file that does not parse",
       {"--registry-file", badRegistry},
       "registry-file: " + badRegistry + " line 5: the value is none of dword:XXXXXXXX"},
      {"registry file without its first line",
       {"--registry-file", wrongHeader},
       "line 1: the first line is not \"Windows Registry Editor Version 5.00\""},
      {"missing document root",
       {"--document-root", dir.File("nowhere")},
       "document-root: " + dir.File("nowhere") + " is not a directory; create it or give"},
      {"missing library path",
       {"--library-path", dir.File("nolib")},
       "library-path: " + dir.File("nolib") + " is not a directory"},
      {"certificate that is a directory",
       {"--tls-cert", dir.File("certs"), "--tls-key", dir.File("certs")},
       "tls-cert: " + dir.File("certs") + " is a directory, not a file"},
      {"certificate that is no PEM",
       {"--tls-cert", badRegistry, "--tls-key", badRegistry},
       "tls-cert: cannot use " + badRegistry + ": no start line; give a PEM certificate chain"},
      {"missing key",
       {"--tls-cert", badRegistry, "--tls-key", dir.File("nokey")},
       "tls-key: " + dir.File("nokey") + " does not exist"},
      {"missing password file",
       {"--password-file", dir.File("nopasswords")},
       "password-file: " + dir.File("nopasswords") + " does not exist"},
      {"audit log that cannot be written",
       {"--audit-log", dir.File("nodir/audit.log")},
       "audit-log: cannot open " + dir.File("nodir/audit.log") +
           ": No such file or directory; the host must be able to write it"},
      {"port in use",
       {"--listen", takenAddress},
       "listen: " + takenAddress + " is in use by another program; stop that one or choose"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // A valid extension goes into each run; without it, the check that none was loaded would pass
    // for no reason.
    std::vector<std::string> arguments{"--extension",
                                       std::string("/test.dll=") + KVR_TEST_EXTENSION};
    arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
    HostProcess host(arguments);
    // Waits for the end first, so that the output read next includes the refusal.
    EXPECT_EQ(host.WaitForExit(), 2);
    const std::string output = host.Output();
    EXPECT_NE(output.find(refusal.message), std::string::npos) << output;
    EXPECT_EQ(output.find("extension /test.dll"), std::string::npos) << output;
  }
}

TEST(HostStartup, HostNamesInListenResolveAndPasswordsOverPlainHttpAreWarnedAbout) {
  TempDirectory dir;
  // An empty password file is enough here: the host starts with it, and the warning is about the
  // missing certificate, not about the users.
  const std::string passwords = dir.Write("passwords", "");
  // Port 0 lets the system choose, so the name cannot run into a port in use.
  HostProcess host({"--listen", "localhost:0", "--password-file", passwords});
  ASSERT_TRUE(host.Running()) << host.Output();
  EXPECT_TRUE(host.WaitForOutput("warning: password-file without tls-cert")) << host.Output();
  // The fixture's own address and the one that localhost resolves to.
  const std::regex listening("listening on http://127\\.0\\.0\\.1:\\d+");
  // Fetches the output anew at each call and counts the matches. The local copy is needed because
  // the regex iterators point into the string.
  const auto count = [&] {
    const std::string output = host.Output();
    return std::distance(std::sregex_iterator(output.begin(), output.end(), listening),
                         std::sregex_iterator());
  };
  // Looks again each 100 ms, for 10 seconds at most, as the second line may arrive after the host
  // counts as running.
  for (int waited = 0; waited < 100 && count() < 2; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(count(), 2) << host.Output();
}

// The newline put in front lets the first line of the text match too. The last line matches only
// if it ends in a newline.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(HostStatus, HealthAndMetricsAnswerBehindTheHostsAuthentication) {
  TempDirectory dir;
  const std::string passwords = dir.Write("passwords", "");
  // Creates the user ops with the password that the requests below log in with. The host is given
  // this file at its start.
  ASSERT_EQ(RunCommand(std::string(KVR_WEBHOST_BIN) + " passwd " + passwords + " ops >/dev/null",
                       "secret\n"),
            0);
  HostProcess host({"--extension", std::string("/test.dll=") + KVR_TEST_EXTENSION,
                    "--password-file", passwords});
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  // These two refusals are part of the counts checked further down, so adding or moving a request
  // before the /metrics fetch changes the expected numbers.
  EXPECT_EQ(client.Send({.url = host.Url("/metrics")}).status, 401);
  EXPECT_EQ(client.Send({.url = host.Url("/healthz")}).status, 401);

  const HttpResponse health = client.Send({.url = host.Url("/healthz"), .user = "ops:secret"});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(client.Send({.url = host.Url("/test.dll"), .user = "ops:secret"}).status, 200);
  EXPECT_EQ(client.Send({.url = host.Url("/nothing"), .user = "ops:secret"}).status, 404);
  const HttpResponse metrics = client.Send({.url = host.Url("/metrics"), .user = "ops:secret"});
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.head.find("text/plain; version=0.0.4"), std::string::npos) << metrics.head;
  const std::string& text = metrics.body;
  // Two refusals without a password, the health check, the extension call, the miss.
  EXPECT_TRUE(HasLine(text, "kvr_http_requests_total{code=\"401\"} 2")) << text;
  // The health check and the extension call. The /metrics request that produced this text is not
  // in it yet, or this would be 3 and the duration count 6.
  EXPECT_TRUE(HasLine(text, "kvr_http_requests_total{code=\"200\"} 2")) << text;
  EXPECT_TRUE(HasLine(text, "kvr_http_requests_total{code=\"404\"} 1")) << text;
  EXPECT_TRUE(HasLine(text, "kvr_http_request_duration_seconds_count 5")) << text;
  // The connection that carries the /metrics request is itself open while the text is made.
  EXPECT_TRUE(HasLine(text, "kvr_http_connections_open 1")) << text;
  EXPECT_TRUE(HasLine(text, "kvr_extension_calls_in_flight 0")) << text;
  EXPECT_EQ(
      client
          .Send({.method = "POST", .url = host.Url("/metrics"), .body = "x", .user = "ops:secret"})
          .status,
      405);
}

// A user's own login and the audit trail, as the console asks for them.
TEST(HostAudit, WhoAmIAndTheTrailFollowTheRole) {
  TempDirectory dir;
  const std::string passwords = dir.File("passwords");
  // Role and user name in one string, split at the blank: "write writer" becomes --role write for
  // the user writer.
  for (const char* user : {"write writer", "audit officer", "read viewer"}) {
    const std::string entry(user);
    const auto blank = entry.find(' ');
    ASSERT_EQ(RunCommand(std::string(KVR_WEBHOST_BIN) + " passwd --role " + entry.substr(0, blank) +
                             " " + passwords + " " + entry.substr(blank + 1) + " >/dev/null",
                         "secret\n"),
              0);
  }
  const std::string line1 =
      R"({"time":"2026-12-30T09:00:00.001Z","user":"writer","address":"192.0.2.7","net_id":"0.0.0.0.0.0","object":"2001:01","name":"control.setpoint","old":21.5,"new":19.5,"result":"0x00000000","outcome":"written"})";
  const std::string line2 =
      R"({"time":"2026-12-30T09:00:01.002Z","user":"viewer","address":"192.0.2.8","net_id":"0.0.0.0.0.0","object":"2001:02","name":"control.mode","old":null,"new":2,"result":"0xA03D0201","outcome":"refused"})";
  const std::string line3 =
      R"({"time":"2026-12-30T09:00:02.003Z","user":"writer","address":"192.0.2.7","net_id":"0.0.0.0.0.0","object":"2001:02","name":"control.mode","old":0,"new":2,"result":"0x00000000","outcome":"written"})";
  // A line cut short by a crash is left out.
  const std::string trail =
      dir.Write("audit.log", line1 + "\n" + line2 + "\n{\"time\":\"20\n" + line3 + "\n");
  HostProcess host({"--password-file", passwords, "--audit-log", trail});
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  // An empty user stands for a request without a login, as the 401 below shows.
  const auto get = [&](const std::string& path, const std::string& user) {
    return client.Send({.url = host.Url(path), .user = user});
  };
  const HttpResponse writer = get("/whoami", "writer:secret");
  EXPECT_EQ(writer.status, 200);
  EXPECT_NE(writer.head.find("Cache-Control: no-store"), std::string::npos);
  // may_read_audit follows the role, while audit_trail says whether the host has a trail at all:
  // the viewer below gets false for the first and still true for the second.
  EXPECT_EQ(writer.body, "{\"user\":\"writer\",\"role\":\"write\",\"may_write\":true,"
                         "\"objects\":null,\"may_read_audit\":true,\"audit_trail\":true}\n");
  EXPECT_EQ(get("/whoami", "viewer:secret").body,
            "{\"user\":\"viewer\",\"role\":\"read\",\"may_write\":false,\"objects\":null,"
            "\"may_read_audit\":false,\"audit_trail\":true}\n");
  EXPECT_EQ(get("/whoami", "").status, 401);

  // 403 and not 401: the login is good, but the role read does not cover the trail.
  EXPECT_EQ(get("/audit", "viewer:secret").status, 403);
  const HttpResponse all = get("/audit", "officer:secret");
  EXPECT_EQ(all.status, 200);
  // The entries come in file order and character for character as written, wrapped into one JSON
  // array. The broken third line leaves neither an entry nor a stray comma.
  EXPECT_EQ(all.body, "[\n" + line1 + ",\n" + line2 + ",\n" + line3 + "\n]\n");
  // last counts from the end of the file, so 1 gives the newest entry. The role write may read the
  // trail as well.
  EXPECT_EQ(get("/audit?last=1", "writer:secret").body, "[\n" + line3 + "\n]\n");
  // Both filters must hold: writer matches entries 1 and 3, the object matches 2 and 3, so 3 is
  // left. %3A is the colon, decoded before the comparison.
  EXPECT_EQ(get("/audit?user=writer&object=2001%3A02", "officer:secret").body,
            "[\n" + line3 + "\n]\n");
  // No match gives an empty array, which is still valid JSON, not an error.
  EXPECT_EQ(get("/audit?user=nobody", "officer:secret").body, "[\n]\n");
  // 0 and 1001 lie just outside the accepted range of last. An unknown parameter and a broken
  // percent escape are refused too, rather than ignored.
  for (const char* bad :
       {"/audit?last=0", "/audit?last=1001", "/audit?last=x", "/audit?what=1", "/audit?user=%zz"}) {
    EXPECT_EQ(get(bad, "officer:secret").status, 400) << bad;
  }
  // The writer may read the trail, so the refusal is about the method alone.
  EXPECT_EQ(
      client
          .Send({.method = "POST", .url = host.Url("/audit"), .body = "x", .user = "writer:secret"})
          .status,
      405);

  // Without logins everyone may do everything; without a trail there is none to read.
  HostProcess open({});
  ASSERT_TRUE(open.Running()) << open.Output();
  EXPECT_EQ(client.Send({.url = open.Url("/whoami")}).body,
            "{\"user\":null,\"role\":null,\"may_write\":true,\"objects\":null,"
            "\"may_read_audit\":true,\"audit_trail\":false}\n");
  // Not found rather than an empty array, so a host without a trail can be told from one whose
  // trail has no entries.
  EXPECT_EQ(client.Send({.url = open.Url("/audit")}).status, 404);
}

// What a shell command left behind: its exit code, or -1 when it did not end normally, and its
// standard output and error together.
struct CommandRun {
  int exit;
  std::string out;
};

// popen hands the command to a shell. In a pipeline such as "echo one | kvr-webhost passwd ..."
// both the added redirection and the exit code belong to the last command, so echo affects
// neither.
CommandRun RunCaptured(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[512];
  // Reads to the end before pclose, which waits for the command. A line longer than the buffer
  // arrives in pieces and is joined again here.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The steps build on one another: the same file goes from missing to one user, to a changed
// password, to no user.
TEST(HostPasswords, AddChangeAndDeleteSayWhatTheyDidAndKeepTheFilesMode) {
  TempDirectory dir;
  const std::string file = dir.File("passwords");
  const std::string passwd = std::string(KVR_WEBHOST_BIN) + " passwd ";
  EXPECT_EQ(RunCaptured("echo one | " + passwd + file + " alice").out,
            "kvr-webhost: added user 'alice' with role read to " + file + "\n");
  // A new file starts as 0600, readable by its owner alone. The mask leaves out the special bits
  // beyond owner, group and others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A service that reads the file through its group still can after a change.
  fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(RunCaptured("echo two | " + passwd + file + " alice").out,
            "kvr-webhost: changed the password of 'alice' (role read) in " + file + "\n");
  // Still 0640: a change must carry the mode over and not fall back to the 0600 of a new file.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(RunCaptured(passwd + "--delete " + file + " alice").out,
            "kvr-webhost: removed user 'alice' from " + file + "\n");
  // Deleting the same user twice: the command is well formed but finds nobody, which gives 1. The
  // last call below lacks the user name and gives 2.
  const CommandRun again = RunCaptured(passwd + "--delete " + file + " alice");
  EXPECT_EQ(again.exit, 1);
  EXPECT_EQ(again.out, "kvr-webhost: no user 'alice' in " + file + "\n");
  EXPECT_EQ(RunCaptured(passwd + "--delete " + file).exit, 2);
}

TEST(HostPasswords, RolesAreGivenWithTheUserAndListedWithoutHashes) {
  TempDirectory dir;
  const std::string file = dir.File("passwords");
  const std::string passwd = std::string(KVR_WEBHOST_BIN) + " passwd ";
  EXPECT_EQ(RunCaptured("echo one | " + passwd + "--role write " + file + " alice").out,
            "kvr-webhost: added user 'alice' with role write to " + file + "\n");
  EXPECT_EQ(RunCaptured("echo two | " + passwd + "--role audit " + file + " bob").exit, 0);
  // Without --role a new user gets read, as the listing below shows for carol.
  EXPECT_EQ(RunCaptured("echo three | " + passwd + file + " carol").exit, 0);
  // alice had write, so a new password given with --role read also takes the right to write away.
  EXPECT_EQ(RunCaptured("echo four | " + passwd + "--role read " + file + " alice").out,
            "kvr-webhost: changed the password of 'alice' (role read) in " + file + "\n");
  const CommandRun list = RunCaptured(passwd + "--list " + file);
  EXPECT_EQ(list.exit, 0);
  EXPECT_EQ(list.out, "alice read\nbob audit\ncarol read\n");

  // An unknown role is refused before the file changes; the listing after it must equal the one
  // taken before.
  const CommandRun unknown = RunCaptured("echo x | " + passwd + "--role admin " + file + " dave");
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_EQ(RunCaptured(passwd + "--list " + file).out, list.out) << "nothing added";
  // Listing a file that does not exist fails with 1, although the adding above creates a missing
  // file.
  EXPECT_EQ(RunCaptured(passwd + "--list " + dir.File("none")).exit, 1);

  // A writer held to some objects: listed with them; a list that is none is refused.
  EXPECT_EQ(RunCaptured("echo five | " + passwd + "--objects 2001:*,2002:1 --role write " + file +
                        " tuner")
                .out,
            "kvr-webhost: added user 'tuner' with role write 2001:*,2002:01 to " + file + "\n");
  EXPECT_EQ(RunCaptured(passwd + "--list " + file).out,
            "alice read\nbob audit\ncarol read\ntuner write 2001:*,2002:01\n");
  // 2001 alone has no colon and so names neither an object nor a whole group: exit code 2.
  EXPECT_EQ(RunCaptured("echo six | " + passwd + "--role write --objects 2001 " + file + " x").exit,
            2);
  // The list itself is valid here, but no role write is given with it and alice has been read
  // since her last change. This gives 1, not the 2 of a malformed list.
  EXPECT_EQ(RunCaptured("echo six | " + passwd + "--objects 2001:* " + file + " alice").exit, 1)
      << "objects go with the role write";
  EXPECT_EQ(RunCaptured(passwd + "--role write " + file).exit, 2);
}

TEST(HostCommandLine, ShortHelpAndVersion) {
  const CommandRun version = RunCaptured(std::string(KVR_WEBHOST_BIN) + " -V");
  EXPECT_EQ(version.exit, 0);
  // Compared whole, so this text has to change together with the program's version.
  EXPECT_EQ(version.out, "kvr-webhost 1.1.0.5\n");
  const CommandRun help = RunCaptured(std::string(KVR_WEBHOST_BIN) + " -h");
  EXPECT_EQ(help.exit, 0);
  // rfind from position 0 finds the text only at the very start, so nothing may be printed before
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: kvr-webhost", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("passwd --delete FILE USER"), std::string::npos);
}

} // namespace
} // namespace kvr::test
