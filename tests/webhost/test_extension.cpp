// A test extension that reports what the host put into the control block and the server
// variables, and that misbehaves on request, so the host can be tested on its own.
// The query string picks the behaviour.
#include "interfaces/isapi.h"
#include "interfaces/kvr_host.h"

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the names unmangled, and default visibility exports them even from a build that
// hides its symbols, so they can be looked up by name at run time.
#define KVR_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Appends one line to the log named by the environment, or does nothing when none is named. The
// file is closed after each line, so a test that polls it sees the line while the request still
// runs.
void Note(const char* line) {
  const char* path = std::getenv("KVR_TEST_EXTENSION_LOG");
  if (path == nullptr) {
    return;
  }
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
  }
}

// Starts with the bytes the host already put into the control block and asks ReadClient for the
// others until cbTotalBytes is reached. With 1000 of 3000 bytes available, at least two reads of
// up to 1024 follow. A failed or empty read ends the loop, so a client that leaves early gives a
// short body and not an endless loop.
std::string ReadBody(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string body(reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable);
  std::vector<char> chunk(1024);
  while (body.size() < ecb->cbTotalBytes) {
    // The size is both the room offered and the count delivered, so it must be set again before
    // each read.
    DWORD size = static_cast<DWORD>(chunk.size());
    if (ecb->ReadClient(ecb->ConnID, chunk.data(), &size) == FALSE || size == 0) {
      break;
    }
    body.append(chunk.data(), size);
  }
  return body;
}

// Asks twice: first without a buffer, which must fail with ENOBUFS and give the size needed, then
// with a buffer of that size. Any other outcome of the first call is reported as missing.
std::string Variable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  DWORD size = 0;
  if (ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name), nullptr, &size) != FALSE ||
      errno != ENOBUFS) {
    return "<missing>";
  }
  std::vector<char> buffer(size);
  if (ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name), buffer.data(), &size) == FALSE) {
    return "<failed>";
  }
  // The size counts the closing NUL: "POST" takes 5 bytes, of which 4 are the value.
  return std::string(buffer.data(), size - 1);
}

// Sends the head, then the body. The Content-Length is taken from the body, which lets the client
// find its end on a connection that stays open.
void Answer(EXTENSION_CONTROL_BLOCK* ecb, const std::string& body, BOOL keepConn = TRUE,
            const char* status = "200 OK") {
  const std::string header =
      "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  HSE_SEND_HEADER_EX_INFO info{status, header.c_str(), static_cast<DWORD>(std::strlen(status)),
                               static_cast<DWORD>(header.size()), keepConn};
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
  DWORD length = static_cast<DWORD>(body.size());
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(body.data()), &length, HSE_IO_SYNC);
}

// FNV-1a, to report a large body in a line.
unsigned long long Fingerprint(const std::string& data) {
  unsigned long long hash = 1469598103934665603ULL;
  for (const char c : data) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and change
    // the upper bits of the hash as well.
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

// Reports one name=value pair a line, for a test to look up in the answer.
std::string Inspect(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string report;
  const auto line = [&report](const std::string& name, const std::string& value) {
    report += name + "=" + value + "\n";
  };
  line("cbSize", std::to_string(ecb->cbSize));
  line("method", ecb->lpszMethod);
  line("query", ecb->lpszQueryString);
  line("pathInfo", ecb->lpszPathInfo);
  line("contentType", ecb->lpszContentType);
  line("cbTotalBytes", std::to_string(ecb->cbTotalBytes));
  line("cbAvailable", std::to_string(ecb->cbAvailable));
  // Read only after cbAvailable is reported, so a test can tell what came with the block from what
  // was fetched.
  const std::string body = ReadBody(ecb);
  line("received", std::to_string(body.size()));
  line("fingerprint", std::to_string(Fingerprint(body)));
  for (const char* name :
       {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "CONTENT_TYPE", "REMOTE_ADDR",
        "REMOTE_PORT", "SERVER_NAME", "SERVER_PORT", "SERVER_PROTOCOL", "URL", "HTTP_X_PROBE",
        "HTTPS", "REMOTE_USER", "KVR_ROLE", "KVR_WRITE_OBJECTS"}) {
    line(name, Variable(ecb, name));
  }
  std::string all = Variable(ecb, "ALL_HTTP");
  // ALL_HTTP holds several lines; its line ends become bars so that it stays a single line of the
  // report.
  for (auto& c : all) {
    c = c == '\n' ? '|' : c;
  }
  line("ALL_HTTP", all);

  // Two bytes are too few even for "GET" and its NUL. The report shows the result, the size handed
  // back and whether errno says ENOBUFS.
  char small[2];
  DWORD size = sizeof small;
  // The calls made by Variable leave ENOBUFS behind, which would otherwise pass for the error of
  // this call.
  errno = 0;
  const BOOL fits =
      ecb->GetServerVariable(ecb->ConnID, const_cast<char*>("REQUEST_METHOD"), small, &size);
  line("smallBuffer", std::to_string(fits) + "," + std::to_string(size) + "," +
                          (errno == ENOBUFS ? "ENOBUFS" : "other"));
  // The call before may have replaced the size with the one it needed, so it is set back to the
  // real room.
  size = sizeof small;
  const BOOL unknown =
      ecb->GetServerVariable(ecb->ConnID, const_cast<char*>("NO_SUCH_THING"), small, &size);
  line("unknownVariable", std::to_string(unknown));
  const BOOL unsupported = ecb->ServerSupportFunction(ecb->ConnID, 9999, nullptr, nullptr, nullptr);
  line("unsupportedRequest", std::to_string(unsupported));
  return report;
}

} // namespace

KVR_TEST_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  Note("GetExtensionVersion");
  info->dwExtensionVersion = 0x00040000;
  std::strncpy(info->lpszExtensionDesc, "Host test extension", sizeof info->lpszExtensionDesc);
  return TRUE;
}

// The query is compared as a whole, or by its prefix where a number follows; any other query, an
// empty one too, gets the report of Inspect. The status returned tells the host whether the
// connection may be kept, apart from the flag sent with the head.
KVR_TEST_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  const std::string mode = ecb->lpszQueryString;
  // Claims success though no answer was sent.
  if (mode == "silent") {
    return HSE_STATUS_SUCCESS;
  }
  if (mode == "error") {
    return HSE_STATUS_ERROR;
  }
  // Answers without calling ReadClient and still asks to keep the connection, so unread body bytes
  // must not be taken for the next request.
  if (mode == "noread") {
    Answer(ecb, "ignored the body");
    return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  }
  if (mode == "nolength") {
    // Asks to keep the connection, with a head that gives no length: only the connection's end
    // can end this body.
    const char* header = "Content-Type: text/plain\r\n\r\n";
    HSE_SEND_HEADER_EX_INFO info{"200 OK", header, 6, static_cast<DWORD>(std::strlen(header)),
                                 TRUE};
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr,
                               nullptr);
    std::string body = "ends with the connection";
    DWORD length = static_cast<DWORD>(body.size());
    ecb->WriteClient(ecb->ConnID, body.data(), &length, HSE_IO_SYNC);
    return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  }
  if (mode == "close") {
    Answer(ecb, "closing", FALSE);
    return HSE_STATUS_SUCCESS;
  }
  if (mode.rfind("sleep=", 0) == 0) {
    // Tells a test that the request is running, so it can act while it does.
    Note("sleeping");
    // The number starts after the 6 characters of "sleep=": "sleep=200" sleeps for 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 6)));
    Answer(ecb, "slept");
    return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  }
  if (mode.rfind("waitbusy=", 0) == 0) {
    // Says it waits, as the device libraries do, and then keeps its CPU busy: only the saying
    // can move its lane on.
    const auto begin =
        reinterpret_cast<PFN_KvrHostBeginWait>(dlsym(RTLD_DEFAULT, KVR_HOST_BEGIN_WAIT_NAME));
    // Both hooks are looked up among the symbols of the running process, so the extension needs no
    // link to the host and can answer even where they are absent.
    const auto end =
        reinterpret_cast<PFN_KvrHostEndWait>(dlsym(RTLD_DEFAULT, KVR_HOST_END_WAIT_NAME));
    if (begin == nullptr || end == nullptr) {
      Answer(ecb, "no wait hooks");
      return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
    }
    begin();
    // Noted only after begin(), so a test that sees the line knows the wait has been announced.
    Note("sleeping");
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(mode.c_str() + 9));
    while (std::chrono::steady_clock::now() < until) {
    }
    // The wait ends before the answer is sent, so that only the busy loop counts as waiting.
    end();
    Answer(ecb, "waited");
    return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  }
  if (mode == "echo") {
    Answer(ecb, ReadBody(ecb));
    return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  }
  Answer(ecb, Inspect(ecb));
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

// Logs the flags too, so a test can see that the host ended the extension and how.
KVR_TEST_EXPORT BOOL TerminateExtension(DWORD flags) {
  Note(("TerminateExtension " + std::to_string(flags)).c_str());
  return TRUE;
}
