#include "devices/rnhux/http_transport.h"

#include "devices/rnhux/hux_result.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kvr {
namespace {

// libcurl's global setup is not safe to run twice at once; the library is never unloaded
// (linked to stay resident), so one setup serves the whole process.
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
  if (receiver->body->size() + bytes > receiver->limit) {
    receiver->overflow = true;
    return 0;
  }
  receiver->body->append(data, bytes);
  return bytes;
}

ResultCode FromCurl(CURLcode code) {
  switch (code) {
  case CURLE_OK:
    return Success;
  case CURLE_OPERATION_TIMEDOUT:
    return HuxTimeout;
  case CURLE_COULDNT_CONNECT:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return HuxConnectFailed;
  case CURLE_OUT_OF_MEMORY:
    return HuxOutOfMemory;
  default:
    return HuxTransportError;
  }
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

} // namespace

HttpAnswer PostSoap(const std::string& url, const std::string& soapAction, const std::string& body,
                    const HttpLimits& limits) {
  HttpAnswer answer;
  if (!CurlReady()) {
    answer.result = HuxTransportError;
    return answer;
  }
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  // An empty Expect keeps libcurl from waiting for a "100 Continue" that servers need not send.
  HeaderList headers(nullptr, &curl_slist_free_all);
  std::string actionHeader = "SOAPAction: " + soapAction;
  for (const char* header :
       {"Content-Type: text/xml; charset=\"utf-8\"", actionHeader.c_str(), "Expect:"}) {
    curl_slist* extended = curl_slist_append(headers.get(), header);
    if (extended == nullptr) {
      answer.result = HuxOutOfMemory;
      return answer;
    }
    static_cast<void>(headers.release());
    headers.reset(extended);
  }
  if (!easy) {
    answer.result = HuxOutOfMemory;
    return answer;
  }
  Receiver receiver{&answer.body, limits.maxAnswerBytes};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Routes name web services only: no other scheme, no redirect elsewhere, no proxy between.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeoutMs));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
  CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  if (receiver.overflow) {
    answer.result = HuxBadAnswer;
  } else if (code != CURLE_OK) {
    answer.result = FromCurl(code);
  } else if (answer.status != 200) {
    answer.result = HuxHttpError;
  }
  if (answer.result != Success) {
    answer.body.clear();
  }
  return answer;
}

} // namespace kvr
