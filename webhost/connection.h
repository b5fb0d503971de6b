// Moves the bytes of one connection, one request after another, on its lane (io_lanes.h): reads
// a request's head and body into memory under their deadlines, runs a blocking route or
// password check in a call slot, sends the answer once the call has returned and lingers before
// it closes. A connection holds no thread while it waits for its client. What it asks of a
// request it leaves to the units beside it: admission.h, authentication.h, answer_record.h.
#pragma once

#include "webhost/admission.h"
#include "webhost/authentication.h"
#include "webhost/call_slots.h"
#include "webhost/connection_table.h"
#include "webhost/host_context.h"
#include "webhost/refusal_log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <string>

namespace kvr {

// What the server runs its connections with, beside what the host serves (HostContext): it
// exists while the server does.
struct ConnectionServices {
  HostContext& host;
  CallSlots& calls;
  ConnectionTable& table;
  RefusalLog& refusals;
  const Admission& admission;
  Authentication* authentication; // null: no login
};

// A connection's socket, bound to its lane's own executor type: Asio's type-erased executor
// would cost every read and write a tracked copy of itself.
using LaneSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// The socket's address has been admitted to the table; the connection releases it at its end.
void ServeConnection(ConnectionServices& services, LaneSocket socket,
                     boost::asio::ssl::context* tls, std::string address);

} // namespace kvr
