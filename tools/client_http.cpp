#include "tools/client_http.h"

#include "devices/rnhux/read_write_call.h"

#include <curl/curl.h>

#include <memory>

namespace kvr {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList Headers() {
  const std::string action = "SOAPAction: \"" + std::string(ServiceUrn) + "#ReadWrite\"";
  HeaderList headers(nullptr, &curl_slist_free_all);
  // An empty Expect keeps libcurl from waiting for a "100 Continue" that servers need not send.
  for (const std::string& header :
       {std::string("Content-Type: text/xml; charset=\"utf-8\""), action, std::string("Expect:")}) {
    curl_slist* extended = curl_slist_append(headers.get(), header.c_str());
    if (extended == nullptr) {
      return HeaderList(nullptr, &curl_slist_free_all);
    }
    static_cast<void>(headers.release());
    headers.reset(extended);
  }
  return headers;
}

} // namespace

HttpReply PostEnvelope(const ClientSettings& settings, const std::optional<std::string>& password,
                       const std::string& envelope) {
  HttpReply reply;
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  HeaderList headers = Headers();
  if (!easy || !headers) {
    reply.transportError = "out of memory";
    return reply;
  }
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, settings.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  // A device's web service is addressed directly, never through a proxy or a redirect.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(settings.timeoutSeconds * 1000.0 + 0.5));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.caFile) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile->c_str());
  }
  if (settings.user) {
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(handle, CURLOPT_USERNAME, settings.user->c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.value_or("").c_str());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    reply.transportError = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return reply;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

} // namespace kvr
