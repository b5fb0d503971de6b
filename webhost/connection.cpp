#include "webhost/connection.h"

#include "webhost/answer_head.h"
#include "webhost/answer_record.h"
#include "webhost/io_lanes.h"
#include "webhost/text.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <variant>

namespace kvr {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::size_t ReadSize = 16 * 1024;
// What a connection between requests reads into: enough for a usual request in one go.
constexpr std::size_t IdleReadSize = 4 * 1024;
constexpr std::size_t FileChunk = 64 * 1024;
constexpr std::chrono::milliseconds LingerTime{2000};

template <class Stream> constexpr bool IsTls = !std::is_same_v<Stream, LaneSocket>;
using LaneTimer =
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;

template <class Stream>
class Connection final : public OpenConnection,
                         public std::enable_shared_from_this<Connection<Stream>> {
public:
  template <class... StreamArguments>
  Connection(ConnectionServices& services, std::string address, StreamArguments&&... arguments)
      : services_(services), config_(services.host.config),
        stream_(std::forward<StreamArguments>(arguments)...), timer_(stream_.get_executor()),
        delay_(stream_.get_executor()), address_(std::move(address)),
        record_(services.host.accessLog, services.host.metrics) {
    services_.host.metrics.ConnectionOpened();
  }

  ~Connection() override {
    services_.table.Unregister(this);
    services_.table.Release(address_);
    services_.host.metrics.ConnectionClosed();
  }

  void Start() {
    // Registered first: a shutdown that began before this either finds the connection in the
    // table or has already raised the flag read here.
    services_.table.Register(this, this->weak_from_this());
    if (services_.host.stopRequested.load()) {
      Close();
      return;
    }
    error_code ec;
    Socket().set_option(tcp::no_delay(true), ec);
    // Writes that cannot go at once come back instead of blocking the lane (see Send).
    Socket().non_blocking(true, ec);
    const auto remote = Socket().remote_endpoint(ec);
    const auto local = Socket().local_endpoint(ec);
    info_.remoteAddress = address_;
    info_.remotePort = remote.port();
    info_.localAddress = AddressText(local.address());
    info_.localPort = local.port();
    info_.secure = IsTls<Stream>;
    requestStart_ = Clock::now();
    SetDeadline(requestStart_ + config_.headTimeout);
    if constexpr (IsTls<Stream>) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code error) {
                                if (self->CloseOnErrorOrStop(error)) {
                                  return;
                                }
                                self->WaitForRequest(true, self->requestStart_);
                              });
    } else {
      WaitForRequest(true, requestStart_);
    }
  }

  void Shut() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->stopping_ = true;
      if (!self->busy_) {
        self->Close();
      }
    });
  }

private:
  LaneSocket& Socket() {
    if constexpr (IsTls<Stream>) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  // One timer serves every deadline: moving a deadline later costs nothing, the timer wakes at
  // the old time and sleeps on; only an earlier deadline re-arms it.
  void SetDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    if (!timerArmed_ || deadline < timer_.expiry()) {
      ArmTimer();
    }
  }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  void ArmTimer() {
    timerArmed_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = this->shared_from_this()](error_code error) {
      if (error || self->closed_ || self->timer_.expiry() > Clock::now()) {
        return;
      }
      self->timerArmed_ = false;
      if (self->deadline_ == Clock::time_point::max()) {
        return;
      }
      if (Clock::now() < self->deadline_) {
        self->ArmTimer();
        return;
      }
      self->timedOut_ = true;
      error_code ignored;
      self->Socket().cancel(ignored);
    });
  }

  // Closes the connection when the operation failed or the host is stopping; true when the
  // connection is closed, by this or before.
  bool CloseOnErrorOrStop(error_code error) {
    if (closed_) {
      return true;
    }
    if (error || stopping_) {
      Close();
      return true;
    }
    return false;
  }

  // now: the time when the last request's answer went, or the connection came.
  void WaitForRequest(bool fresh, Clock::time_point now) {
    if (stopping_) {
      Close();
      return;
    }
    parser_.emplace(request_);
    services_.admission.Limit(*parser_);
    if (buffer_.size() != 0) {
      requestStart_ = now;
      SetDeadline(requestStart_ + std::min(config_.headTimeout, config_.requestTimeout));
      Parse();
      return;
    }
    if (!fresh) {
      SetDeadline(now + config_.keepAliveTimeout);
    }
    // A large request's buffer is not kept for the wait.
    if (buffer_.capacity() > IdleReadSize) {
      buffer_.shrink_to_fit();
    }
    const auto arrived = [self = this->shared_from_this(), fresh](error_code error,
                                                                  std::size_t n = 0) {
      self->buffer_.commit(n);
      if (self->closed_) {
        return;
      }
      if (error || self->stopping_) {
        if (fresh && self->timedOut_) {
          self->services_.refusals.Refused(self->address_,
                                           "no request within the head timeout (--head-timeout)");
        }
        self->Close();
        return;
      }
      self->requestStart_ = Clock::now();
      self->SetDeadline(self->requestStart_ +
                        std::min(self->config_.headTimeout, self->config_.requestTimeout));
      if (n != 0) {
        self->Parse();
      } else {
        self->ReadMore();
      }
    };
    // A fresh plain connection holds no buffer until its client speaks: it waits for the socket
    // to turn readable, then reads in place. TLS may hold decrypted bytes back, so it reads; and
    // so does a connection kept alive, into a small buffer, as a wait re-arms the socket's
    // registration each time.
    if (IsTls<Stream> || !fresh) {
      stream_.async_read_some(buffer_.prepare(IdleReadSize), arrived);
      return;
    }
    Socket().async_wait(
        tcp::socket::wait_read, [self = this->shared_from_this(), arrived](error_code error) {
          if (error || self->closed_) {
            arrived(error);
            return;
          }
          error_code readError;
          const std::size_t n =
              self->Socket().read_some(self->buffer_.prepare(IdleReadSize), readError);
          arrived(readError == asio::error::would_block ? error_code() : readError, n);
        });
  }

  void ReadMore() {
    if (!parser_->is_header_done() && services_.admission.HeadOverflows(buffer_.size())) {
      Refuse({431, {}});
      return;
    }
    stream_.async_read_some(buffer_.prepare(parser_->is_header_done() ? FileChunk : ReadSize),
                            [self = this->shared_from_this()](error_code error, std::size_t n) {
                              self->buffer_.commit(n);
                              if (self->closed_) {
                                return;
                              }
                              if (self->timedOut_) {
                                self->TimedOut();
                                return;
                              }
                              if (self->CloseOnErrorOrStop(error)) {
                                return;
                              }
                              self->Parse();
                            });
  }

  // Feeds the buffered bytes to the parser; reads more while it needs them.
  void Parse() {
    while (buffer_.size() != 0 && !parser_->is_done()) {
      const bool headDone = parser_->is_header_done();
      error_code error;
      const std::size_t used = parser_->put(buffer_.data(), error);
      buffer_.consume(used);
      if (!headDone) {
        headBytes_ += used;
      }
      if (error == http::error::need_more) {
        break;
      }
      if (error) {
        Refuse(Admission::RefusalOfUnreadable(error));
        return;
      }
      if (!headDone && parser_->is_header_done()) {
        HeadDone();
        return;
      }
    }
    if (parser_->is_done()) {
      Dispatch();
    } else {
      ReadMore();
    }
  }

  void TimedOut() {
    const bool head = !parser_->is_header_done();
    timedOut_ = false;
    Refuse({408, head ? "head not complete within --head-timeout"
                      : "body not complete within --request-timeout"});
  }

  void HeadDone() {
    headOnly_ = request_.Method() == http::verb::head;
    record_.HeadRead(request_);
    auto verdict = services_.admission.AdmitHead(request_, headBytes_);
    if (const auto* refusal = std::get_if<Refusal>(&verdict)) {
      Refuse(*refusal);
      return;
    }
    auto& target = std::get<RequestTarget>(verdict);
    info_.path = std::move(target.path);
    info_.query = std::move(target.query);
    info_.remoteUser.clear();
    if (services_.authentication != nullptr) {
      Authenticate();
    } else {
      ReadBody();
    }
  }

  void Authenticate() {
    credentials_ = Authentication::CredentialsOf(request_);
    if (!credentials_) {
      Challenge();
      return;
    }
    ClearDeadline();
    busy_ = true;
    delay_.expires_after(services_.authentication->Delay(address_));
    delay_.async_wait([self = this->shared_from_this()](error_code error) {
      if (self->CloseOnErrorOrStop(error)) {
        return;
      }
      self->InCallSlot(&Connection::CheckLogin);
    });
  }

  // Runs a blocking step in a call slot: at once on this thread when one is free, else on this
  // connection's lane when one frees up.
  void InCallSlot(void (Connection::*step)()) {
    if (services_.calls.TryEnter()) {
      (this->*step)();
      return;
    }
    services_.calls.Wait([self = this->shared_from_this(), step] {
      asio::post(self->stream_.get_executor(), [self, step] { ((*self).*step)(); });
    });
  }

  // Continues on this thread unless the lane changed hands during the call; then on the lane.
  template <class Continuation>
  void AfterCall(IoLanes::BlockingCall& call, Continuation continuation) {
    services_.calls.Leave();
    if (!call.End()) {
      continuation();
      return;
    }
    asio::post(stream_.get_executor(), std::move(continuation));
  }

  void CheckLogin() {
    IoLanes::BlockingCall call;
    const bool valid = services_.authentication->Decide(address_, *credentials_);
    AfterCall(call, [self = this->shared_from_this(), valid] { self->LoginChecked(valid); });
  }

  void LoginChecked(bool valid) {
    busy_ = false;
    if (CloseOnErrorOrStop({})) {
      return;
    }
    if (!valid) {
      Challenge();
      return;
    }
    info_.remoteUser = credentials_->user;
    ReadBody();
  }

  void Challenge() {
    // A body still on its way is not read; the connection closes after the answer.
    Send(PlainAnswer(401, request_.KeepAlive() && parser_->is_done(), headOnly_,
                     services_.authentication->Challenge()));
  }

  void ReadBody() {
    SetDeadline(requestStart_ + config_.requestTimeout);
    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    parser_->eager(true);
    if (!EqualsNoCase(request_[http::field::expect], "100-continue")) {
      Parse();
      return;
    }
    static const std::string Continue = InterimHead(100);
    asio::async_write(stream_, asio::buffer(Continue),
                      [self = this->shared_from_this()](error_code error, std::size_t) {
                        if (self->timedOut_ || self->CloseOnErrorOrStop(error)) {
                          self->Close();
                          return;
                        }
                        self->Parse();
                      });
  }

  void Dispatch() {
    ClearDeadline();
    parser_.reset();
    Route* route = services_.host.router.Find(request_, info_);
    if (route == nullptr) {
      Send(PlainAnswer(404, request_.KeepAlive(), headOnly_));
      return;
    }
    if (!route->Blocks()) {
      Send(route->Serve(request_, info_));
      return;
    }
    busy_ = true;
    route_ = route;
    InCallSlot(&Connection::Call);
  }

  void Call() {
    IoLanes::BlockingCall call;
    Answer answer;
    if (services_.host.stopRequested.load()) {
      answer = PlainAnswer(503, false, headOnly_);
    } else {
      try {
        answer = route_->Serve(request_, info_);
      } catch (const std::exception& error) {
        services_.host.errorLog.Write(std::string("request failed: ") + error.what());
        answer = PlainAnswer(500, false, headOnly_);
      }
    }
    AfterCall(call, [self = this->shared_from_this(), answer = std::move(answer)]() mutable {
      self->busy_ = false;
      self->Send(std::move(answer));
    });
  }

  // Turns the request away with the host's own answer, which ends the connection.
  void Refuse(const Refusal& refusal) {
    if (!refusal.reason.empty()) {
      services_.refusals.Refused(address_, refusal.reason);
    }
    Send(PlainAnswer(refusal.status, false, headOnly_, RefusalFields(refusal)));
  }

  void Send(Answer answer) {
    if (closed_) {
      return;
    }
    answer_ = std::move(answer);
    busy_ = true;
    std::size_t written = 0;
    if constexpr (!IsTls<Stream>) {
      // Most answers fit the socket's send buffer: written at once, they need no trip through
      // the lane's queue. Not while pipelined requests wait in the buffer, whose answers would
      // nest here one inside the other.
      if (buffer_.size() == 0) {
        error_code error;
        written = stream_.write_some(asio::buffer(answer_.bytes), error);
        if (error != asio::error::would_block && (error || written == answer_.bytes.size())) {
          // Bytes that went at once need no deadline; a file's content to follow does.
          if (!error && !answer_.file.empty()) {
            SetDeadline(Clock::now() + config_.requestTimeout);
          }
          Sent(error);
          return;
        }
      }
    }
    SetDeadline(Clock::now() + config_.requestTimeout);
    asio::async_write(
        stream_, asio::buffer(answer_.bytes) + written,
        [self = this->shared_from_this()](error_code error, std::size_t) { self->Sent(error); });
  }

  void Sent(error_code error) {
    if (closed_) {
      return;
    }
    if (!error && !answer_.file.empty()) {
      SendFileChunk();
      return;
    }
    busy_ = false;
    const auto now = Clock::now();
    record_.Answered(address_, info_.remoteUser, answer_.outcome, now - requestStart_);
    if (error || timedOut_) {
      Close();
      return;
    }
    const bool again = answer_.outcome.keepAlive && !stopping_;
    answer_ = {};
    headBytes_ = 0;
    headOnly_ = false;
    if (!again) {
      LingeringClose();
    } else if (buffer_.size() != 0) {
      WaitForRequest(false, now);
    } else {
      // The client's next request is seldom there yet right after the answer: looked for once
      // the lane's other ready work has run, it mostly is, and the read that would find nothing
      // is spared. Deferred work runs on this thread after its handler; a thread whose lane was
      // taken over meanwhile posts its continuation instead (AfterCall) and never comes here.
      asio::defer(stream_.get_executor(),
                  [self = this->shared_from_this(), now] { self->WaitForRequest(false, now); });
    }
  }

  void SendFileChunk() {
    if (!file_.is_open()) {
      file_.open(answer_.file, std::ios::binary);
      chunk_.resize(FileChunk);
    }
    file_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
    const auto got = static_cast<std::size_t>(file_.gcount());
    fileSent_ += got;
    if (got == 0 || fileSent_ >= answer_.fileBytes) {
      // The last part, or the file shrank: a short body makes the client see the error.
      answer_.file.clear();
      answer_.outcome.keepAlive = answer_.outcome.keepAlive && fileSent_ == answer_.fileBytes;
      file_.close();
      fileSent_ = 0;
    }
    asio::async_write(
        stream_, asio::buffer(chunk_.data(), got),
        [self = this->shared_from_this()](error_code error, std::size_t) { self->Sent(error); });
  }

  // Closing with unread request bytes would reset the connection and could destroy the
  // answer on its way; end the sending side and drain briefly first.
  void LingeringClose() {
    error_code ignored;
    // No TLS close_notify exchange: it would wait for the peer's reply.
    Socket().shutdown(tcp::socket::shutdown_send, ignored);
    SetDeadline(Clock::now() + LingerTime);
    buffer_.clear();
    Drain();
  }

  void Drain() {
    Socket().async_read_some(buffer_.prepare(ReadSize),
                             [self = this->shared_from_this()](error_code error, std::size_t) {
                               if (error || self->closed_) {
                                 self->Close();
                                 return;
                               }
                               self->Drain();
                             });
  }

  void Close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    error_code ignored;
    timer_.cancel();
    delay_.cancel();
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
  }

  ConnectionServices& services_;
  const Config& config_;
  Stream stream_;
  LaneTimer timer_;
  LaneTimer delay_;
  std::string address_;
  RequestInfo info_;
  AnswerRecord record_;

  boost::beast::flat_buffer buffer_;
  Request request_;
  // The reader of the request under way, which fills request_.
  std::optional<RequestReader> parser_;
  std::size_t headBytes_ = 0;
  std::optional<Authentication::Credentials> credentials_;
  Route* route_ = nullptr;
  bool headOnly_ = false;
  Answer answer_;
  std::ifstream file_;
  std::vector<char> chunk_;
  unsigned long long fileSent_ = 0;

  Clock::time_point requestStart_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timerArmed_ = false;
  bool timedOut_ = false;
  bool busy_ = false; // a call, a password check or an answer is under way
  bool stopping_ = false;
  bool closed_ = false;
};

} // namespace

void ServeConnection(ConnectionServices& services, LaneSocket socket, asio::ssl::context* tls,
                     std::string address) {
  if (tls != nullptr) {
    std::make_shared<Connection<asio::ssl::stream<LaneSocket>>>(services, std::move(address),
                                                                std::move(socket), *tls)
        ->Start();
  } else {
    std::make_shared<Connection<LaneSocket>>(services, std::move(address), std::move(socket))
        ->Start();
  }
}

} // namespace kvr
