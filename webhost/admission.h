// Which connections and requests the host takes on. A connection: its address against the
// access list, then a place in the connection table within the caps. A request: its head's
// size, a target in origin or absolute form, Host where HTTP/1.1 asks for it, and a body in no
// coding the host would have to undo. What is turned away gets the host's own answer, and its
// connection ends.
#pragma once

#include "webhost/access_list.h"
#include "webhost/config.h"
#include "webhost/connection_table.h"
#include "webhost/request.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/error.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kvr {

// A connection or request turned away: the status it is answered with and, when the refusal log
// should hear of it, why.
struct Refusal {
  unsigned status = 0;
  std::string reason;
};

// What the answer to a refusal carries besides its own fields (whole lines, each with CRLF):
// for 415, the one coding the host takes.
std::string_view RefusalFields(const Refusal& refusal);

// Where an admitted request points.
struct RequestTarget {
  std::string path;  // without the query
  std::string query; // after '?', without it
};

class Admission {
public:
  // Throws std::invalid_argument for an allow or deny rule that is no CIDR.
  Admission(const Config& config, ConnectionTable& table);

  // nullopt: admitted, and the connection holds its place in the table until it releases it.
  std::optional<Refusal> AdmitConnection(const boost::asio::ip::address& address,
                                         const std::string& addressText);

  // Sets the parser's own limits of the head and the body.
  void Limit(RequestReader& reader) const;
  // Whether a head still on its way has outgrown its limit already.
  bool HeadOverflows(std::size_t bufferedBytes) const;
  // A request the parser could not read: too large a head or body, or malformed.
  static Refusal RefusalOfUnreadable(const boost::beast::error_code& error);
  // A head just read, with the bytes it took.
  std::variant<RequestTarget, Refusal> AdmitHead(const Request& request,
                                                 std::size_t headBytes) const;

private:
  const Config& config_;
  ConnectionTable& table_;
  AccessList accessList_;
};

} // namespace kvr
