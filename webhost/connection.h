// Serves the requests of one connection, one after another, on the calling worker thread.
#pragma once

#include "webhost/host_context.h"
#include "webhost/isapi_request.h"
#include "webhost/request_body.h"
#include "webhost/transport.h"

#include <boost/beast/core/flat_buffer.hpp>

#include <memory>

namespace kvr {

class Connection {
public:
  // wakeFd becomes readable when the host shuts down; an idle connection then closes.
  Connection(HostContext& host, std::unique_ptr<Transport> transport, int wakeFd);
  void Serve();

private:
  bool WaitForRequest(bool first);
  bool ServeRequest(RequestParser& parser);
  ResponseOutcome Dispatch(const RequestParser::value_type& request, RequestBody& body,
                           const std::string& user);
  ResponseOutcome ServeServiceDescription(const RequestParser::value_type& request,
                                          const std::string& path);
  ResponseOutcome ServeStatic(const RequestParser::value_type& request, const std::string& path);
  ResponseOutcome SendSimple(unsigned status, std::string_view reason, bool keepAlive,
                             bool headOnly, std::string_view extraHeaders = {});
  void LingeringClose();
  DeadlineSocket::Clock::time_point FromNow(std::chrono::milliseconds span) const;

  HostContext& host_;
  std::unique_ptr<Transport> transport_;
  int wakeFd_;
  boost::beast::flat_buffer buffer_;
  std::string remoteAddress_;
  unsigned short remotePort_ = 0;
  std::string localAddress_;
  unsigned short localPort_ = 0;
};

} // namespace kvr
