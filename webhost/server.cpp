#include "webhost/server.h"

#include "webhost/cpu_contention.h"
#include "webhost/routed_call_lanes.h"
#include "webhost/text.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace kvr {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// After a failed login the next check from that address waits this long, doubling per
// failure up to the ceiling; a check waits at most the deadline, and a few at once from an
// address may wait or run.
constexpr LoginThrottle::Limits LoginLimits{.firstDelay = std::chrono::milliseconds(250),
                                            .ceiling = std::chrono::milliseconds(16000),
                                            .deadline = std::chrono::milliseconds(2000),
                                            .inFlight = 8};
// Out of descriptors, the acceptor pauses instead of spinning on the error.
constexpr std::chrono::milliseconds AcceptPause{100};

// The CPUs the host may run on: its affinity mask (taskset, systemd's CPUAffinity=), or the
// machine's when the mask cannot be read.
std::size_t UsableCpus() {
  const std::size_t inMask = AffinityCpus().size();
  return inMask > 0 ? inMask : std::max(1u, std::thread::hardware_concurrency());
}

// A lane for each CPU the host may use; more where the extension routes calls.
std::size_t IoThreads(const Config& config) {
  return config.ioThreads != 0 ? config.ioThreads
                               : DefaultLanes(UsableCpus(), ExtensionRoutesCalls());
}

// Unless --io-threads fixes them, three times as many lanes while other work takes the CPUs:
// beside two busy threads a CPU of another program they get up to 0.6 of the CPUs (two lanes a
// CPU: 0.5, which other load on the machine takes down to where a thread per connection gets
// more done), and the first lanes stay one per CPU for as long as the CPUs are the host's,
// where more would only take turns.
std::size_t ContendedLanes(const Config& config) {
  return config.ioThreads != 0 ? 0 : 3 * UsableCpus();
}

IoLanes::Sizing LaneSizing(const Config& config, ErrorLog& errorLog) {
  if (ContendedLanes(config) == 0) {
    return {};
  }
  auto contention = std::make_shared<CpuContention>();
  return {.contendedLanes = ContendedLanes(config),
          .othersShare = [contention] { return contention->OthersShare(); },
          .resized =
              [&errorLog](std::size_t serving, double share) {
                errorLog.Write("other work takes " +
                               std::to_string(static_cast<int>(share * 100 + 0.5)) +
                               " % of the CPUs: new connections go to " + std::to_string(serving) +
                               " I/O lanes");
              }};
}

// The memory the process may use: the machine's, or its control group's limit when lower.
std::size_t UsableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  std::size_t memory = pages > 0 && pageSize > 0
                           ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize)
                           : SIZE_MAX;
  std::ifstream cgroup("/proc/self/cgroup");
  for (std::string line; std::getline(cgroup, line);) {
    // Version 2 has one line, "0::PATH"; its limit is "max" or a number of bytes.
    if (line.rfind("0::", 0) != 0) {
      continue;
    }
    std::ifstream limitFile("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
    std::string limit;
    if (limitFile >> limit && !limit.empty() && limit.size() < 20 &&
        std::all_of(limit.begin(), limit.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      memory = std::min<std::size_t>(memory, std::stoull(limit));
    }
  }
  return memory;
}

std::size_t BodyMemory(const Config& config) {
  if (config.bodyMemory != 0) {
    return config.bodyMemory;
  }
  return std::max(UsableMemory() / 8, config.maxBodyBytes);
}

// Every connection needs a descriptor; the soft limit rises to the hard one.
void RaiseDescriptorLimit(const Config& config, ErrorLog& log) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t needed = config.maxConnections + 64;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    log.Write("warning: the open-file limit (" + std::to_string(limit.rlim_cur) +
              ") is below --max-connections (" + std::to_string(config.maxConnections) +
              "); raise it (ulimit -n, LimitNOFILE=) or lower --max-connections");
  }
}

// What a listen setting stands for: an IP address as it is, a host name as it resolves now,
// each of its addresses once.
std::vector<asio::ip::address> ListenAddresses(asio::io_context& io, const ListenAddress& listen) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(listen.host, ec);
  if (!ec) {
    return {address};
  }
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(listen.host, "", ec);
  if (ec || results.empty()) {
    throw ConfigError("listen: cannot resolve '" + listen.host + "' (" + ec.message() +
                      "); give an IP address or a name this machine resolves");
  }
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : results) {
    if (std::find(addresses.begin(), addresses.end(), entry.endpoint().address()) ==
        addresses.end()) {
      addresses.push_back(entry.endpoint().address());
    }
  }
  return addresses;
}

// Why an address cannot be had, and what to do about it.
std::string ListenProblem(const std::string& where, const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) {
    return "listen: " + where + " is in use by another program; stop that one or choose " +
           "another port";
  }
  if (ec == asio::error::access_denied) {
    return "listen: " + where + ": " + ec.message() + "; a port below 1024 needs " +
           "CAP_NET_BIND_SERVICE (see kvr-webhost(1)), or choose a port above 1023";
  }
  return "listen: cannot listen on " + where + ": " + ec.message();
}

std::unique_ptr<tcp::acceptor> Listen(asio::io_context& io, const tcp::endpoint& endpoint,
                                      boost::system::error_code& ec) {
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.address().is_v6()) {
      acceptor->set_option(asio::ip::v6_only(true), ec);
    }
    acceptor->bind(endpoint, ec);
  }
  if (!ec) {
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
  }
  return acceptor;
}

} // namespace

Server::Server(HostContext& host, asio::ssl::context* tls)
    : host_(host), tls_(tls),
      table_(host.config.maxConnections, host.config.maxConnectionsPerAddress),
      refusals_(host.errorLog, host.config.refusalLogPeriod), logins_(LoginLimits),
      admission_(host.config, table_), bodies_(BodyMemory(host.config)),
      authentication_(
          host.config.passwordFile.empty()
              ? nullptr
              : std::make_unique<Authentication>(
                    host.config.passwordFile, host.config.realm, logins_, refusals_,
                    LoginCache::Limits{host.config.loginCacheSize, host.config.loginCacheTtl},
                    host.metrics)),
      calls_(host.config.threads),
      services_{host, calls_, table_, refusals_, admission_, bodies_, authentication_.get()},
      // Each lane needs a leader, and each call slot may hold a thread.
      lanes_(IoThreads(host.config),
             std::max(IoThreads(host.config), ContendedLanes(host.config)) + host.config.threads,
             LaneSizing(host.config, host.errorLog)),
      acceptPause_(lanes_.First()) {
  RaiseDescriptorLimit(host.config, host.errorLog);
  for (const auto& listen : host_.config.listen) {
    const auto addresses = ListenAddresses(lanes_.First(), listen);
    for (const auto& address : addresses) {
      const tcp::endpoint endpoint(address, listen.port);
      const std::string where =
          (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
          std::to_string(listen.port);
      boost::system::error_code ec;
      auto acceptor = Listen(lanes_.First(), endpoint, ec);
      // A name may resolve to a family this machine does not serve; its other addresses do.
      if (ec == boost::system::errc::address_not_available && addresses.size() > 1) {
        host.errorLog.Write("warning: " + listen.host + " resolves to " + where +
                            ", which this machine cannot listen on; serving its other addresses");
        continue;
      }
      if (ec) {
        throw ConfigError(ListenProblem(where, ec));
      }
      acceptors_.push_back(std::move(acceptor));
    }
  }
}

Server::~Server() {
  if (started_ && !stopped_) {
    Stop(std::chrono::milliseconds(0));
  }
}

std::vector<tcp::endpoint> Server::LocalEndpoints() const {
  std::vector<tcp::endpoint> endpoints;
  for (const auto& acceptor : acceptors_) {
    endpoints.push_back(acceptor->local_endpoint());
  }
  return endpoints;
}

void Server::Start() {
  started_ = true;
  const std::string contended =
      lanes_.Count() > lanes_.QuietLanes()
          ? " (" + std::to_string(lanes_.Count()) + " while other work takes the CPUs)"
          : "";
  host_.errorLog.Write(std::to_string(lanes_.QuietLanes()) + " I/O lanes (--io-threads)" +
                       contended + ", " + std::to_string(host_.config.threads) +
                       " call slots (--threads)");
  lanes_.Start();
  asio::post(lanes_.First(), [this] {
    for (std::size_t i = 0; i < acceptors_.size(); ++i) {
      Accept(i);
    }
  });
}

void Server::Accept(std::size_t listener) {
  acceptors_[listener]->async_accept(
      lanes_.Next(), [this, listener](boost::system::error_code ec, LaneSocket socket) {
        if (ec == asio::error::operation_aborted || !acceptors_[listener]->is_open()) {
          return;
        }
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory) {
          refusals_.Refused("new connections",
                            "out of resources (" + ec.message() + "); raise the open-file limit");
          acceptPause_.expires_after(AcceptPause);
          acceptPause_.async_wait([this, listener](boost::system::error_code error) {
            if (!error) {
              Accept(listener);
            }
          });
          return;
        }
        if (!ec) {
          Accepted(listener, std::move(socket));
        }
        Accept(listener);
      });
}

void Server::Accepted(std::size_t, LaneSocket socket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) {
    return;
  }
  std::string address = AddressText(remote.address());
  if (const auto refusal = admission_.AdmitConnection(remote.address(), address)) {
    Refuse(socket, address, *refusal);
    return;
  }
  auto executor = socket.get_executor();
  asio::post(executor, [this, socket = std::move(socket), address = std::move(address)]() mutable {
    ServeConnection(services_, std::move(socket), tls_, std::move(address));
  });
}

void Server::Refuse(LaneSocket& socket, const std::string& address, const Refusal& refusal) {
  refusals_.Refused(address, refusal.reason);
  // Best effort: a refused client gets a reason when its socket has room, never a wait.
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  if (tls_ == nullptr) {
    const std::string answer = PlainAnswer(refusal.status, false, false).bytes;
    socket.write_some(asio::buffer(answer), ec);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

bool Server::Stop(std::chrono::milliseconds grace) {
  stopped_ = true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  host_.stopRequested = true;
  asio::post(lanes_.First(), [this] {
    for (auto& acceptor : acceptors_) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    }
    acceptPause_.cancel();
  });
  table_.ShutAll();
  if (!calls_.Drain(grace)) {
    return false;
  }
  // The answers of the last calls are on their way; they have what is left of the grace time.
  while (table_.Open() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lanes_.Stop();
  return true;
}

} // namespace kvr
