// Loads an ISAPI extension DLL as IIS does and serves it one HTTP request, read from a file or
// from one connection on a loopback port. Written against the system's own <httpext.h>, so the
// extension is met by the layout Windows defines, not by ours.
// Winsock before the rest of the system headers, as it requires.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <httpext.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// As much of the body as the host hands over in lpbData; the rest comes through ReadClient.
constexpr size_t ReadAheadLimit = 48 * 1024;
// Tested before each read while the blank line is still missing, so the buffer can pass this limit
// by at most one 4096 byte chunk.
constexpr size_t MaxHeadLength = 64 * 1024;

// Does not return, so callers go on to use what they just checked. The stack is not unwound: the
// destructors of local channels do not run. Exit code 1 is for failures here, 2 for wrong usage.
void Fail(const std::string& message) {
  std::fprintf(stderr, "isapi-test-host: %s\n", message.c_str());
  std::exit(1);
}

// Where the request comes from and where the answer goes.
class Channel {
public:
  virtual ~Channel() = default;
  // 0 at the end of the input.
  virtual size_t Receive(char* buffer, size_t room) = 0;
  // True once the whole length has been passed on, not just a part of it.
  virtual bool Send(const char* data, size_t length) = 0;
};

class FileChannel final : public Channel {
public:
  // Binary mode keeps the CRLF pairs. In text mode Windows would turn them into bare line feeds,
  // and the end of the head would not be found.
  explicit FileChannel(const std::string& path) : in_(std::fopen(path.c_str(), "rb")) {
    if (in_ == nullptr) {
      Fail("cannot open the request file " + path);
    }
  }
  ~FileChannel() override { std::fclose(in_); }
  // The channel owns the file, and a copy would close it a second time.
  FileChannel(const FileChannel&) = delete;
  FileChannel& operator=(const FileChannel&) = delete;

  size_t Receive(char* buffer, size_t room) override { return std::fread(buffer, 1, room, in_); }
  bool Send(const char* data, size_t length) override {
    // Flushed piece by piece, so what the extension has sent so far is out even if it crashes
    // later.
    return std::fwrite(data, 1, length, stdout) == length && std::fflush(stdout) == 0;
  }

private:
  std::FILE* in_;
};

// Owns the connected socket from construction on and closes it in the destructor.
class SocketChannel final : public Channel {
public:
  explicit SocketChannel(SOCKET socket) : socket_(socket) {}
  ~SocketChannel() override {
    // Ends the sending side first, so the client sees the end of the answer after its last byte.
    shutdown(socket_, SD_SEND);
    closesocket(socket_);
  }
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  size_t Receive(char* buffer, size_t room) override {
    // recv takes an int, so a larger room is cut to INT_MAX; the caller copes with short reads
    // anyway.
    const int got = recv(socket_, buffer, static_cast<int>(std::min<size_t>(room, INT_MAX)), 0);
    // An orderly end gives 0 and an error a negative number; both count as the end of the input.
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool Send(const char* data, size_t length) override {
    // send may accept only part of the data, so the rest is offered again until nothing is left.
    while (length > 0) {
      const int sent = send(socket_, data, static_cast<int>(std::min<size_t>(length, INT_MAX)), 0);
      if (sent <= 0) {
        return false;
      }
      data += sent;
      length -= static_cast<size_t>(sent);
    }
    return true;
  }

private:
  SOCKET socket_;
};

// Accepts one connection on 127.0.0.1 and announces the port on stdout once it listens.
SOCKET AcceptOneConnection(unsigned short port) {
  WSADATA data;
  // Winsock refuses every socket call until this has succeeded.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    Fail("WSAStartup failed");
  }
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // The chain stops at the first call that fails. getsockname comes last and overwrites address
  // with the bound one, so for port 0 the number the system picked is the one announced.
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ", error " +
         std::to_string(WSAGetLastError()));
  }
  std::printf("listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
  // Redirected output is buffered, and a caller waiting for the port would not see it before
  // accept blocks.
  std::fflush(stdout);
  const SOCKET connection = accept(listener, nullptr, nullptr);
  // One connection is all that is served, so the listener goes as soon as it has been accepted.
  closesocket(listener);
  if (connection == INVALID_SOCKET) {
    Fail("accept failed, error " + std::to_string(WSAGetLastError()));
  }
  return connection;
}

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::string contentType;
  // Stays 0 without a Content-Length, and the request then counts as having no body.
  DWORD totalBytes = 0;
  // Body bytes that arrived with the head.
  std::string early;
};

std::string Lowercase(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can have; hence the
  // unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t\r");
  // Text of nothing but blanks gives an empty string. For a lone CR first is 0 and last is npos,
  // so the length wraps round to 0 and the result is empty as well.
  return first == std::string_view::npos ? "" : std::string(text.substr(first, last - first + 1));
}

// Names match in any case. Fields other than the three below are ignored, and a repeated one
// replaces the earlier value.
void ApplyHeader(Request& request, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    Fail("malformed header line: " + std::string(line));
  }
  const std::string name = Lowercase(Trim(line.substr(0, colon)));
  const std::string value = Trim(line.substr(colon + 1));
  if (name == "content-type") {
    request.contentType = value;
  } else if (name == "content-length") {
    request.totalBytes = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
  } else if (name == "transfer-encoding") {
    // Any transfer coding ends the run, because the body's length is taken from Content-Length
    // alone.
    Fail("chunked request bodies are not supported; send a Content-Length");
  }
}

Request ReadRequest(Channel& channel) {
  std::string received;
  size_t headEnd = std::string::npos;
  char chunk[4096];
  // Searches from the start each time, so a blank line split between two reads is still found.
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > MaxHeadLength) {
      Fail("the request head is longer than 64 KiB");
    }
    const size_t got = channel.Receive(chunk, sizeof chunk);
    if (got == 0) {
      Fail("the request ended before its head did (lines end in CRLF, a blank line ends it)");
    }
    received.append(chunk, got);
  }
  Request request;
  // Skips the four bytes of the blank line; what was read beyond them already belongs to the body.
  request.early = received.substr(headEnd + 4);
  // A view into received, which must therefore stay unchanged while the lines are parsed.
  const std::string_view head(received.data(), headEnd);
  // The head was cut before its final CRLF, so its last line has no end mark. find then gives
  // npos, and min turns that into the end of the head.
  const auto lineEnd = std::min(head.find("\r\n"), head.size());
  const std::string_view requestLine = head.substr(0, lineEnd);
  const auto space = requestLine.find(' ');
  // If there is no first space, npos + 1 wraps to 0 and this search fails too, so one check below
  // covers both.
  const auto secondSpace = requestLine.find(' ', space + 1);
  if (space == std::string_view::npos || secondSpace == std::string_view::npos) {
    Fail("malformed request line: " + std::string(requestLine));
  }
  request.method = requestLine.substr(0, space);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so 6 characters from index 4 give
  // "/a?b=1", split below into "/a" and "b=1".
  const std::string target(requestLine.substr(space + 1, secondSpace - space - 1));
  const auto question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string::npos ? "" : target.substr(question + 1);
  // Starts behind the request line's CRLF. Without header lines that is already past the end, and
  // the loop does not run.
  for (size_t at = lineEnd + 2; at < head.size();) {
    const auto next = std::min(head.find("\r\n", at), head.size());
    ApplyHeader(request, head.substr(at, next - at));
    at = next + 2;
  }
  return request;
}

// One request's connection as the extension sees it through the control block.
class Connection {
public:
  // Holds the channel by reference, so the channel must outlive this object.
  Connection(Channel& channel, Request request) : channel_(channel), request_(std::move(request)) {}

  // Splits the body into what the extension gets at once and what it must fetch, then calls it.
  // With 60000 bytes announced and 3000 arrived with the head, the loop fills readAhead_ up to
  // 49152, and 10848 stay for ReadClient.
  void Serve(PFN_HTTPEXTENSIONPROC httpExtensionProc) {
    std::string early = std::move(request_.early);
    readAhead_ =
        early.substr(0, std::min<size_t>({early.size(), request_.totalBytes, ReadAheadLimit}));
    // Early bytes beyond the announced length also end up here, but ReadMore does not hand them
    // out, as it stops at unread_.
    pending_ = early.substr(readAhead_.size());
    unread_ = request_.totalBytes - static_cast<DWORD>(readAhead_.size());
    while (readAhead_.size() < std::min<size_t>(request_.totalBytes, ReadAheadLimit)) {
      // One call may bring less than asked. If the input ends early, cbAvailable stays below what
      // was planned and the extension is still called.
      if (!ReadMore(readAhead_, ReadAheadLimit - readAhead_.size())) {
        break;
      }
    }

    // Zeroed first, so fields not set below, such as dwHttpStatusCode and lpszLogData, start at
    // zero.
    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = MAKELONG(0, 8);
    // Comes back as the first argument of every callback, where Of turns it into this object
    // again. The object must not move while the extension runs.
    ecb.ConnID = this;
    // These pointers lead into members, not copies, so they hold for the whole call.
    ecb.lpszMethod = request_.method.data();
    ecb.lpszQueryString = request_.query.data();
    ecb.lpszPathInfo = request_.path.data();
    ecb.lpszPathTranslated = request_.path.data();
    ecb.cbTotalBytes = request_.totalBytes;
    ecb.cbAvailable = static_cast<DWORD>(readAhead_.size());
    // readAhead_ must not change from here on, as growing it could move the bytes the extension is
    // reading. ReadClient collects into a string of its own.
    ecb.lpbData = reinterpret_cast<LPBYTE>(readAhead_.data());
    ecb.lpszContentType = request_.contentType.data();
    // The control block takes plain function pointers, so the callbacks are static and find their
    // object through ConnID.
    ecb.GetServerVariable = &Connection::GetServerVariable;
    ecb.WriteClient = &Connection::WriteClient;
    ecb.ReadClient = &Connection::ReadClient;
    ecb.ServerSupportFunction = &Connection::ServerSupportFunction;
    const DWORD status = httpExtensionProc(&ecb);
    std::fprintf(stderr, "HttpExtensionProc: %lu\n", status);
  }

private:
  static Connection& Of(HCONN conn) { return *static_cast<Connection*>(conn); }

  // Appends at most `room` body bytes that the client has not yet handed over.
  bool ReadMore(std::string& into, size_t room) {
    // Keeps the extension within the announced length, however much more the client sends.
    room = std::min<size_t>(room, unread_);
    if (room == 0) {
      return false;
    }
    // Bytes that came with the head go first to keep the body in order. A call uses either these
    // or the channel, so it can return less than room.
    if (!pending_.empty()) {
      const size_t taken = std::min(room, pending_.size());
      into.append(pending_, 0, taken);
      pending_.erase(0, taken);
      unread_ -= static_cast<DWORD>(taken);
      return true;
    }
    std::vector<char> chunk(room);
    const size_t got = channel_.Receive(chunk.data(), room);
    into.append(chunk.data(), got);
    unread_ -= static_cast<DWORD>(got);
    return got > 0;
  }

  // On entry size is the buffer's capacity, on return the count delivered. The end of the body is
  // reported as success with a count of 0, which is what stops the loop in the echo extension.
  static WINBOOL WINAPI ReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
    std::string bytes;
    Of(conn).ReadMore(bytes, *size);
    std::memcpy(buffer, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return TRUE;
  }

  static WINBOOL WINAPI WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
    // Sends before it returns and ignores the flags; the count in bytes is left as the caller set
    // it.
    return Of(conn).channel_.Send(static_cast<const char*>(buffer), *bytes) ? TRUE : FALSE;
  }

  static WINBOOL WINAPI ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD,
                                              LPDWORD) {
    // Sending the response head is the one request served; others fail with an error code the
    // extension can query.
    if (request != HSE_REQ_SEND_RESPONSE_HEADER_EX || buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const auto& info = *static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
    std::string head = "HTTP/1.1 ";
    // Status and header are taken by their counts, not up to a terminator. Nothing is added after
    // the header, so the extension must include the blank line that ends the head.
    head.append(info.pszStatus, info.cchStatus).append("\r\n");
    head.append(info.pszHeader, info.cchHeader);
    return Of(conn).channel_.Send(head.data(), head.size()) ? TRUE : FALSE;
  }

  static WINBOOL WINAPI GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
    const Request& request = Of(conn).request_;
    const std::string_view wanted = name == nullptr ? "" : name;
    // Keeps a known variable with an empty value, which succeeds, apart from an unknown name,
    // which fails.
    std::optional<std::string> value;
    if (wanted == "REQUEST_METHOD") {
      value = request.method;
    } else if (wanted == "CONTENT_TYPE") {
      value = request.contentType;
    } else if (wanted == "CONTENT_LENGTH") {
      value = std::to_string(request.totalBytes);
    } else if (wanted == "QUERY_STRING") {
      value = request.query;
    }
    if (!value) {
      SetLastError(ERROR_INVALID_INDEX);
      return FALSE;
    }
    // Counts the terminating zero: "POST" needs 5 bytes.
    const DWORD needed = static_cast<DWORD>(value->size() + 1);
    // A missing or short buffer gets the needed size back, so the caller can ask for it first and
    // call again.
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, value->c_str(), needed);
    *size = needed;
    return TRUE;
  }

  Channel& channel_;
  Request request_;
  std::string readAhead_;
  std::string pending_;
  // Body bytes not yet handed to the extension. It falls with every delivery, and 0 means the body
  // is complete.
  DWORD unread_ = 0;
};

// The three pointers lead into the module, so they are valid only until it is freed.
struct Extension {
  HMODULE module;
  PFN_GETEXTENSIONVERSION getExtensionVersion;
  PFN_HTTPEXTENSIONPROC httpExtensionProc;
  PFN_TERMINATEEXTENSION terminateExtension;
};

template <typename Function> Function Lookup(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  if (address == nullptr) {
    Fail(std::string("the extension does not export ") + name);
  }
  // Nothing checks the cast, so Function must match the export's real signature and calling
  // convention.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// The folder of the DLL is searched for its own imports, whatever folder the host runs in.
Extension LoadExtension(const std::wstring& path) {
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    Fail("cannot load the extension (a full path is needed), error " +
         std::to_string(GetLastError()));
  }
  // Braced initialisers run from left to right, so with several exports absent the first in this
  // order is the one reported.
  return {module, Lookup<PFN_GETEXTENSIONVERSION>(module, "GetExtensionVersion"),
          Lookup<PFN_HTTPEXTENSIONPROC>(module, "HttpExtensionProc"),
          Lookup<PFN_TERMINATEEXTENSION>(module, "TerminateExtension")};
}

void StartExtension(const Extension& extension) {
  HSE_VERSION_INFO version{};
  const WINBOOL started = extension.getExtensionVersion(&version);
  // The extension filled this buffer, so a terminator is forced into the last byte before it is
  // printed as a string.
  version.lpszExtensionDesc[sizeof version.lpszExtensionDesc - 1] = '\0';
  std::fprintf(stderr, "GetExtensionVersion: %s, version 0x%08lx, \"%s\"\n",
               started ? "TRUE" : "FALSE", version.dwExtensionVersion, version.lpszExtensionDesc);
  if (!started) {
    Fail("the extension refused to start");
  }
}

// An advisory unload first, which an extension may decline, then the one it must accept.
void StopExtension(const Extension& extension) {
  // The reply is merely logged; the second call follows whether the extension agreed or not.
  std::fprintf(stderr, "TerminateExtension(HSE_TERM_ADVISORY_UNLOAD): %s\n",
               extension.terminateExtension(HSE_TERM_ADVISORY_UNLOAD) ? "TRUE" : "FALSE");
  std::fprintf(stderr, "TerminateExtension(HSE_TERM_MUST_UNLOAD): %s\n",
               extension.terminateExtension(HSE_TERM_MUST_UNLOAD) ? "TRUE" : "FALSE");
  // Comes after both calls, since they run code inside the module.
  FreeLibrary(extension.module);
}

constexpr const char* Usage =
    "usage: isapi-test-host EXTENSION.dll --request FILE\n"
    "       isapi-test-host EXTENSION.dll --listen PORT\n"
    "Loads EXTENSION.dll (a full path) and serves it one HTTP request: the raw request read\n"
    "from FILE, with the raw answer written to standard output; or one connection accepted on\n"
    "127.0.0.1:PORT (0 picks a free port, announced as \"listening on 127.0.0.1:PORT\").\n"
    "What the extension's entry points return goes to standard error.\n";

} // namespace

int wmain(int argc, wchar_t** argv) {
  // The answer's bytes and the log lines leave unchanged, with no CR added.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc == 2 && std::wstring_view(argv[1]) == L"--help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (argc != 4) {
    std::fputs(Usage, stderr);
    return 2;
  }
  const std::wstring mode = argv[2];
  // A UTF-16 unit becomes at most 3 bytes of UTF-8, and the extra byte holds the terminator, which
  // the length of -1 includes in the conversion.
  std::vector<char> narrow(std::wcslen(argv[3]) * 3 + 1);
  WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, narrow.data(), static_cast<int>(narrow.size()),
                      nullptr, nullptr);
  const std::string value = narrow.data();

  const Extension extension = LoadExtension(argv[1]);
  // Happens before a request is read or a port opened, so the "listening" line also tells a caller
  // that the extension has started.
  StartExtension(extension);
  if (mode == L"--request") {
    // Declared before the Connection that refers to it, and destroyed at the end of the block, so
    // the input is closed before the extension is stopped.
    FileChannel channel(value);
    Connection(channel, ReadRequest(channel)).Serve(extension.httpExtensionProc);
  } else if (mode == L"--listen") {
    SocketChannel channel(AcceptOneConnection(static_cast<unsigned short>(std::stoul(value))));
    Connection(channel, ReadRequest(channel)).Serve(extension.httpExtensionProc);
  } else {
    std::fputs(Usage, stderr);
    return 2;
  }
  StopExtension(extension);
  return 0;
}
