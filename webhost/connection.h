// Serves the requests of one connection, one after another, on its lane (io_lanes.h). A
// connection holds no thread while it waits for its client: it reads a request's head and body
// into memory, then runs a blocking route in a call slot, and sends the answer once the call
// has returned.
#pragma once

#include "webhost/call_slots.h"
#include "webhost/connection_table.h"
#include "webhost/host_context.h"
#include "webhost/login_throttle.h"
#include "webhost/refusal_log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <string>

namespace kvr {

// What the connections of one host share besides its settings.
struct ConnectionServices {
  HostContext& host;
  CallSlots& calls;
  ConnectionTable& table;
  RefusalLog& refusals;
  LoginThrottle& logins;
};

// A connection's socket, bound to its lane's own executor type: Asio's type-erased executor
// would cost every read and write a tracked copy of itself.
using LaneSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// The socket's address has been admitted to the table; the connection releases it at its end.
void ServeConnection(ConnectionServices& services, LaneSocket socket,
                     boost::asio::ssl::context* tls, std::string address);

} // namespace kvr
