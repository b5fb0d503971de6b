#include "net/soap_post.h"

#include "net/curl_handle_pool.h"
#include "net/url_login.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kvr {
namespace {

// libcurl's global setup is not safe to run twice at once; one setup serves the whole process.
bool CurlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct Receiver {
  std::string* body;
  size_t limit;
  bool overflow = false;
};

size_t Receive(char* data, size_t size, size_t count, void* context) {
  auto* receiver = static_cast<Receiver*>(context);
  size_t bytes = size * count;
  if (receiver->limit != 0 && receiver->body->size() + bytes > receiver->limit) {
    receiver->overflow = true;
    return 0;
  }
  receiver->body->append(data, bytes);
  return bytes;
}

PostFailure FailureOf(CURLcode code) {
  switch (code) {
  case CURLE_OK:
    return PostFailure::None;
  case CURLE_OPERATION_TIMEDOUT:
    return PostFailure::Timeout;
  case CURLE_COULDNT_CONNECT:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return PostFailure::ConnectFailed;
  case CURLE_OUT_OF_MEMORY:
    return PostFailure::MemoryExhausted;
  default:
    return PostFailure::Transport;
  }
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of the URL as written, or empty.
std::string UrlPart(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) {
    return {};
  }
  std::string part(text);
  curl_free(text);
  return part;
}

struct PeerOfUrl {
  // libcurl passes a broken escape of the login on as it stands; it is refused here, as on
  // Windows. A URL that libcurl cannot parse is left for the transfer to report.
  bool brokenLogin = false;
  // What a kept connection is kept for: scheme, host and port.
  std::string origin;
};

PeerOfUrl ParsePeer(const std::string& url) {
  const UrlHandle parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {false, url};
  }
  PeerOfUrl peer;
  peer.brokenLogin = !DecodeUrlLogin(UrlPart(parsed.get(), CURLUPART_USER),
                                     UrlPart(parsed.get(), CURLUPART_PASSWORD));
  char* port = nullptr;
  std::string portText;
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    portText = port;
    curl_free(port);
  }
  peer.origin = UrlPart(parsed.get(), CURLUPART_SCHEME) + "://" +
                UrlPart(parsed.get(), CURLUPART_HOST) + ":" + portText;
  return peer;
}

// Parsing a URL costs more than the rest of a post's own work, and a peer is posted to with the
// same URL again and again.
PeerOfUrl PeerOf(const std::string& url) {
  constexpr size_t MaxKept = 4096;
  static std::shared_mutex mutex;
  static std::unordered_map<std::string, PeerOfUrl> parsed;
  {
    std::shared_lock lock(mutex);
    if (auto found = parsed.find(url); found != parsed.end()) {
      return found->second;
    }
  }
  PeerOfUrl peer = ParsePeer(url);
  std::lock_guard lock(mutex);
  if (parsed.size() >= MaxKept) {
    parsed.clear();
  }
  parsed.emplace(url, peer);
  return peer;
}

// Connections are kept apart by everything that decides whom they talk to as whom.
std::string PoolKey(const SoapPost& post, const PeerOfUrl& peer) {
  return peer.origin + "\n" + post.caFile.value_or("") + "\n" + post.user.value_or("");
}

// The body goes out through a read callback, so that libcurl asks before it sends it again.
struct Sender {
  const std::string* body;
  size_t sent = 0;
  bool resendable = false;
  bool resendRefused = false;
};

size_t Send(char* buffer, size_t size, size_t count, void* context) {
  auto* sender = static_cast<Sender*>(context);
  const size_t bytes = std::min(size * count, sender->body->size() - sender->sent);
  std::memcpy(buffer, sender->body->data() + sender->sent, bytes);
  sender->sent += bytes;
  return bytes;
}

// libcurl rewinds the body when a kept connection closed under the request and it sends the
// request again on a new one.
int Rewind(void* context, curl_off_t offset, int origin) {
  auto* sender = static_cast<Sender*>(context);
  if (offset != 0 || origin != SEEK_SET) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  if (sender->sent != 0 && !sender->resendable) {
    sender->resendRefused = true;
    return CURL_SEEKFUNC_CANTSEEK;
  }
  sender->sent = 0;
  return CURL_SEEKFUNC_OK;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Null when memory runs out.
HeaderList Headers(const std::string& soapAction) {
  HeaderList headers(nullptr, &curl_slist_free_all);
  const std::string actionHeader = "SOAPAction: " + soapAction;
  // An empty Expect keeps libcurl from waiting for a "100 Continue" that servers need not send.
  for (const char* header :
       {"Content-Type: text/xml; charset=\"utf-8\"", actionHeader.c_str(), "Expect:"}) {
    curl_slist* extended = curl_slist_append(headers.get(), header);
    if (extended == nullptr) {
      return HeaderList(nullptr, &curl_slist_free_all);
    }
    static_cast<void>(headers.release());
    headers.reset(extended);
  }
  return headers;
}

SoapPostReply Failed(PostFailure failure, std::string text) {
  SoapPostReply reply;
  reply.failure = failure;
  reply.errorText = std::move(text);
  return reply;
}

// What stays the same for every post on a handle: it is kept for one peer, CA file and user.
void SetLastingOptions(CURL* handle, const SoapPost& post) {
  // A device's web service is addressed directly, never through a proxy or a redirect.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (post.caFile) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, post.caFile->c_str());
  }
  if (post.user) {
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(handle, CURLOPT_USERNAME, post.user->c_str());
  }
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Send);
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Rewind);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Receive);
}

// What one post sets; the pointers are into its frame and are cleared when it is done.
struct PostFrame {
  const std::string* envelope;
  curl_slist* headers;
  Sender* sender;
  Receiver* receiver;
  char* errorText;
};

void SetPostOptions(CURL* handle, const SoapPost& post, const PostFrame& frame) {
  curl_easy_setopt(handle, CURLOPT_URL, post.url.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(post.connectTimeoutMs));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(post.totalTimeoutMs));
  if (post.user) {
    // The user's password may have changed since the handle's last post.
    curl_easy_setopt(handle, CURLOPT_PASSWORD, post.password.c_str());
  }
  // libcurl's own bound on reusing an idle connection, in whole seconds, backs the pool's.
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::max<uint32_t>(1, post.idleConnectionMs / 1000)));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, frame.errorText);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, frame.headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(frame.envelope->size()));
  // Given whole, a body that may go out twice leaves with the head in one segment, and libcurl
  // sends both again on a fresh connection when the kept one died under them. Any other goes
  // out through the read callback, which refuses to send it a second time.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post.resendable ? frame.envelope->data() : nullptr);
  curl_easy_setopt(handle, CURLOPT_READDATA, frame.sender);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, frame.sender);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, frame.receiver);
}

void ClearPostOptions(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
}

} // namespace

SoapPostReply PostSoapEnvelope(const SoapPost& post, const std::string& envelope) {
  if (!CurlReady()) {
    return Failed(PostFailure::Transport, "libcurl cannot start");
  }
  const PeerOfUrl peer = PeerOf(post.url);
  if (peer.brokenLogin) {
    return Failed(PostFailure::Transport, std::string(BrokenUrlLoginText));
  }
  CurlHandlePool& pool = CurlHandlePool::Process();
  const std::string poolKey = PoolKey(post, peer);
  const CurlHandlePool::Taken taken = pool.Take(poolKey);
  CURL* handle = taken.handle;
  HeaderList headers = Headers(post.soapAction);
  if (handle == nullptr || !headers) {
    if (handle != nullptr) {
      curl_easy_cleanup(handle);
    }
    return Failed(PostFailure::MemoryExhausted, "out of memory");
  }
  SoapPostReply reply;
  Receiver receiver{&reply.body, post.maxAnswerBytes};
  Sender sender{&envelope, 0, post.resendable};
  char errorText[CURL_ERROR_SIZE] = {};
  if (!taken.kept) {
    SetLastingOptions(handle, post);
  }
  SetPostOptions(handle, post, {&envelope, headers.get(), &sender, &receiver, errorText});
  const KeptConnections kept{post.maxIdleConnections,
                             std::chrono::milliseconds(post.idleConnectionMs)};
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &reply.newConnections);
  ClearPostOptions(handle);
  pool.Give(poolKey, handle, kept);
  if (receiver.overflow) {
    reply.failure = PostFailure::AnswerTooLarge;
    reply.errorText = "the answer is larger than " + std::to_string(post.maxAnswerBytes) + " bytes";
  } else if (sender.resendRefused) {
    reply.failure = PostFailure::Transport;
    reply.errorText = "the kept connection closed after the request had gone out on it; it is "
                      "not sent a second time, since the device may have carried it out";
  } else if (taken.kept && FailureOf(code) == PostFailure::ConnectFailed) {
    // The kept connection died under the request and libcurl went on to a new one, which could
    // not be made; libcurl's text still tells of the first failure ("Recv failure").
    reply.failure = PostFailure::ConnectFailed;
    reply.errorText = std::string("the kept connection had been closed and a new one failed: ") +
                      curl_easy_strerror(code);
  } else if (code != CURLE_OK) {
    reply.failure = FailureOf(code);
    reply.errorText = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  }
  return reply;
}

SoapPostReply GetPage(const SoapPost& post) {
  if (!CurlReady()) {
    return Failed(PostFailure::Transport, "libcurl cannot start");
  }
  if (ParsePeer(post.url).brokenLogin) {
    return Failed(PostFailure::Transport, std::string(BrokenUrlLoginText));
  }
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   &curl_easy_cleanup);
  if (!handle) {
    return Failed(PostFailure::MemoryExhausted, "out of memory");
  }
  SoapPostReply reply;
  Receiver receiver{&reply.body, post.maxAnswerBytes};
  char errorText[CURL_ERROR_SIZE] = {};
  SetLastingOptions(handle.get(), post);
  // After the lasting options, which make every post a POST.
  curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_URL, post.url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(post.connectTimeoutMs));
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(post.totalTimeoutMs));
  if (post.user) {
    curl_easy_setopt(handle.get(), CURLOPT_PASSWORD, post.password.c_str());
  }
  curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &receiver);
  const CURLcode code = curl_easy_perform(handle.get());
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  if (receiver.overflow) {
    reply.failure = PostFailure::AnswerTooLarge;
    reply.errorText = "the answer is larger than " + std::to_string(post.maxAnswerBytes) + " bytes";
  } else if (code != CURLE_OK) {
    reply.failure = FailureOf(code);
    reply.errorText = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  }
  return reply;
}

} // namespace kvr
