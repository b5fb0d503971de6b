// Where requests are answered. A request reaches its route only once its head and body are in
// memory; the host's own routes (extensions, static files) and any added later plug in here.
#pragma once

#include "webhost/request.h"
#include "webhost/role.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// What the host knows about a request besides its message.
struct RequestInfo {
  std::string remoteAddress;
  unsigned short remotePort = 0;
  std::string localAddress;
  unsigned short localPort = 0;
  std::string path;  // the target's path, without the query
  std::string query; // after '?', without it
  std::string remoteUser;
  // The logged-in user's role; nothing when no password file is in force. A user of role write
  // may be held to some objects (ObjectPatternsText; empty: all).
  std::optional<Role> role;
  std::string writableObjects;
  bool secure = false;
};

struct ResponseOutcome {
  unsigned status = 0;
  unsigned long long bodyBytes = 0;
  bool keepAlive = false;
};

// An answer as it goes on the wire: the bytes, then (for static files) a file's content.
struct Answer {
  std::string bytes;
  std::string file; // its path, as text: answers move, and a path object re-parses at each move
  unsigned long long fileBytes = 0;
  ResponseOutcome outcome;
};

// A complete answer with Content-Type and Content-Length (answer_head.h); extraHeaders are
// whole lines, each ending in CRLF. Without keepAlive the answer says Connection: close.
Answer MakeAnswer(unsigned status, std::string_view contentType, std::string_view body,
                  bool keepAlive, bool headOnly, std::string_view extraHeaders = {});
// The host's own short answers: the reason phrase as a text/plain body.
Answer PlainAnswer(unsigned status, bool keepAlive, bool headOnly,
                   std::string_view extraHeaders = {});

class Route {
public:
  virtual ~Route() = default;
  // Whether this route answers the request; cheap, called on the connection's own thread.
  virtual bool Takes(const Request& request, const RequestInfo& info) const = 0;
  // A route that may block (an extension call) runs in a call slot (call_slots.h), in place on
  // the connection's thread, at most --threads of them at once; the others answer on the
  // connection's thread outside the slots and must not wait.
  virtual bool Blocks() const { return false; }
  virtual Answer Serve(const Request& request, const RequestInfo& info) = 0;
};

class Router {
public:
  // Routes are asked in the order they were added; the first that takes a request answers it.
  void Add(std::unique_ptr<Route> route) { routes_.push_back(std::move(route)); }
  Route* Find(const Request& request, const RequestInfo& info) const;

private:
  std::vector<std::unique_ptr<Route>> routes_;
};

} // namespace kvr
