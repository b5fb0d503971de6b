#include "webhost/connection.h"

#include "webhost/answer_head.h"
#include "webhost/answer_record.h"
#include "webhost/io_lanes.h"
#include "webhost/request_intake.h"
#include "webhost/text.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <fstream>
#include <memory>
#include <optional>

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
// How long a body waits for room in the body budget before it is answered 503.
constexpr std::chrono::seconds BodyRoomWait{5};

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
        record_(services.host.accessLog, services.host.metrics),
        intake_(services.admission, request_), bodyShare_(services.bodies) {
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

  void Evict() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->closed_) {
        return;
      }
      if (!self->Idle()) {
        self->services_.table.Spared(self.get());
        return;
      }
      self->services_.host.metrics.ConnectionClosedIdle();
      self->services_.refusals.Refused(self->address_,
                                       "idle connection closed to admit a new one "
                                       "(--max-connections " +
                                           std::to_string(self->config_.maxConnections) + ")");
      self->Close();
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
    intake_.Begin();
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
    // Waiting for the client's first byte or next request, the connection may be closed to
    // make room for a new one (connection_table.h).
    MarkIdle(Clock::now().time_since_epoch().count());
    const auto arrived = [self = this->shared_from_this(), fresh](error_code error,
                                                                  std::size_t n = 0) {
      self->buffer_.commit(n);
      self->MarkBusy();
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
    stream_.async_read_some(buffer_.prepare(intake_.HeadRead() ? FileChunk : ReadSize),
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

  // Takes the buffered bytes as far as they go; reads more while the request needs them.
  void Parse() {
    switch (intake_.Read(buffer_)) {
    case RequestIntake::Step::More:
      ReadMore();
      return;
    case RequestIntake::Step::Head:
      HeadDone();
      return;
    case RequestIntake::Step::Done:
      Dispatch();
      return;
    case RequestIntake::Step::Refused:
      Refuse(intake_.Refused());
      return;
    case RequestIntake::Step::Room:
      GrowRoom();
      return;
    }
  }

  void TimedOut() {
    const bool head = !intake_.HeadRead();
    timedOut_ = false;
    Refuse({408, head ? "head not complete within --head-timeout"
                      : "body not complete within --request-timeout"});
  }

  void HeadDone() {
    headOnly_ = request_.Method() == http::verb::head;
    record_.HeadRead(request_);
    auto& target = intake_.Target();
    info_.path = std::move(target.path);
    info_.query = std::move(target.query);
    info_.remoteUser.clear();
    info_.role.reset();
    info_.writableObjects.clear();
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
    if (auto grant = services_.authentication->Remembered(address_, *credentials_)) {
      LoginChecked(std::move(grant));
      return;
    }
    auto verdict = services_.authentication->Admit(address_, *credentials_);
    if (!verdict.turn) {
      Busy(verdict.retryAfter);
      return;
    }
    loginTurn_ = std::move(verdict.turn);
    loginAsked_ = Clock::now();
    ClearDeadline();
    busy_ = true;
    delay_.expires_after(loginTurn_.Wait());
    delay_.async_wait([self = this->shared_from_this()](error_code error) {
      if (self->CloseOnErrorOrStop(error)) {
        return;
      }
      self->AwaitLoginSlot();
    });
  }

  // The check takes a call slot. One that has none by the deadline is answered 503, and the
  // slot that comes for it later goes straight back. Both ends run on the lane.
  void AwaitLoginSlot() {
    if (services_.calls.TryEnter()) {
      CheckLogin();
      return;
    }
    auto waiting = std::make_shared<bool>(true);
    services_.calls.Wait([self = this->shared_from_this(), waiting] {
      asio::post(self->stream_.get_executor(), [self, waiting] {
        if (!*waiting || self->closed_) {
          self->services_.calls.Leave();
          return;
        }
        *waiting = false;
        self->delay_.cancel();
        self->CheckLogin();
      });
    });
    delay_.expires_at(loginAsked_ + services_.authentication->Deadline());
    delay_.async_wait([self = this->shared_from_this(), waiting](error_code error) {
      if (error || !*waiting) {
        return;
      }
      *waiting = false;
      self->LoginTooLate();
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
    IoLanes::BlockingCall call(true); // a hash keeps its CPU for milliseconds
    std::optional<Grant> grant = services_.authentication->Decide(address_, *credentials_);
    AfterCall(call, [self = this->shared_from_this(), grant = std::move(grant)]() mutable {
      self->LoginChecked(std::move(grant));
    });
  }

  void LoginTooLate() {
    busy_ = false;
    loginTurn_ = {};
    if (!CloseOnErrorOrStop({})) {
      Busy(std::chrono::seconds(1));
    }
  }

  void LoginChecked(std::optional<Grant> grant) {
    busy_ = false;
    loginTurn_ = {};
    if (CloseOnErrorOrStop({})) {
      return;
    }
    if (!grant) {
      Challenge();
      return;
    }
    info_.remoteUser = credentials_->user;
    info_.role = grant->role;
    info_.writableObjects = std::move(grant->writableObjects);
    ReadBody();
  }

  void Challenge() {
    // A body still on its way is not read; the connection closes after the answer.
    Send(PlainAnswer(401, request_.KeepAlive() && intake_.Done(), headOnly_,
                     services_.authentication->Challenge()));
  }

  // 503 with the time to come back; the connection stays only when no body is on its way.
  void Busy(std::chrono::seconds retryAfter) {
    Send(PlainAnswer(503, request_.KeepAlive() && intake_.Done(), headOnly_,
                     "Retry-After: " + std::to_string(retryAfter.count()) + "\r\n"));
  }

  void ReadBody() {
    SetDeadline(requestStart_ + config_.requestTimeout);
    if (intake_.Done()) {
      Dispatch();
      return;
    }
    bodyStarted_ = false;
    // A body that gives its length takes its room before any of it is read.
    if (const auto length = intake_.BodyLength()) {
      TakeRoom(*length > SmallBody ? static_cast<std::size_t>(*length) : 0,
               static_cast<std::size_t>(*length));
      return;
    }
    StartBody();
  }

  // A body without a length has outgrown its room: it takes twice as much, or what the buffered
  // bytes need, up to the body limit.
  void GrowRoom() {
    const std::size_t wanted = std::min(
        std::max({bodyShare_.Bytes() * 2, 16 * SmallBody, request_.Body().size() + buffer_.size()}),
        services_.admission.BodyLimit());
    TakeRoom(wanted - std::min(wanted, bodyShare_.Bytes()), wanted);
  }

  // Takes bytes of the body budget for a room of this size, then reads on. A body that has no
  // room by the wait's bound is answered 503, and the room that comes for it later goes straight
  // back. Both ends run on the lane.
  void TakeRoom(std::size_t bytes, std::size_t room) {
    if (bytes == 0 || services_.bodies.TryTake(bytes)) {
      RoomTaken(bytes, room);
      return;
    }
    auto waiting = std::make_shared<bool>(true);
    services_.bodies.Wait(bytes, [self = this->shared_from_this(), waiting, bytes, room] {
      asio::post(self->stream_.get_executor(), [self, waiting, bytes, room] {
        if (!*waiting || self->closed_) {
          self->services_.bodies.Give(bytes);
          return;
        }
        *waiting = false;
        self->delay_.cancel();
        self->RoomTaken(bytes, room);
      });
    });
    delay_.expires_after(BodyRoomWait);
    delay_.async_wait([self = this->shared_from_this(), waiting](error_code error) {
      if (error || !*waiting) {
        return;
      }
      *waiting = false;
      self->services_.refusals.Refused(
          self->address_, "request bodies fill --body-memory (" +
                              std::to_string(self->services_.bodies.Total()) + " bytes)");
      self->Send(PlainAnswer(503, false, self->headOnly_,
                             "Retry-After: " + std::to_string(BodyRoomWait.count()) + "\r\n"));
    });
  }

  void RoomTaken(std::size_t bytes, std::size_t room) {
    bodyShare_.Add(bytes);
    intake_.LimitBody(room);
    if (bodyStarted_) {
      Parse();
    } else {
      StartBody();
    }
  }

  void StartBody() {
    bodyStarted_ = true;
    intake_.ReadBody();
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
    // The request's body is done with: its memory and its room go back before the answer goes.
    request_.DropBody();
    bodyShare_.Release();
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
    // Moved out, so that a large answer's memory goes now: assigning an empty one would keep it.
    const Answer done = std::move(answer_);
    answer_ = {};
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
  // Reads the request under way into request_.
  RequestIntake intake_;
  BodyShare bodyShare_;
  bool bodyStarted_ = false;
  std::optional<Authentication::Credentials> credentials_;
  LoginThrottle::Turn loginTurn_;
  Clock::time_point loginAsked_;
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
