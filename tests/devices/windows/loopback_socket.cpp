// Winsock, started once for the test program's whole life.
#include "tests/devices/loopback_socket.h"

#include <winsock2.h>

#include <stdexcept>

namespace kvr::loopback {
namespace {

// The static's initializer runs once even when threads arrive together. If it throws, the static
// stays uninitialized and the next call tries again.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      throw std::runtime_error("WSAStartup failed");
    }
    return true;
  }();
  (void)started;
}

SOCKET Native(Socket socket) {
  return static_cast<SOCKET>(socket);
}

} // namespace

// The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads it
// back. On failure the result is NoSocket and port keeps its old value.
Socket ListenOnLoopback(uint16_t& port) {
  StartWinsock();
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener != INVALID_SOCKET) {
      closesocket(listener);
    }
    return NoSocket;
  }
  port = ntohs(address.sin_port);
  return static_cast<Socket>(listener);
}

// False covers both a timeout and a failed poll. For a listener, readable means that a connection
// is waiting to be accepted.
bool WaitReadable(Socket socket, int milliseconds) {
  WSAPOLLFD entry{Native(socket), POLLRDNORM, 0};
  return WSAPoll(&entry, 1, milliseconds) > 0;
}

Socket AcceptConnection(Socket listener) {
  const SOCKET connection = accept(Native(listener), nullptr, nullptr);
  return connection == INVALID_SOCKET ? NoSocket : static_cast<Socket>(connection);
}

// Gives 0 once the peer has closed its side in order, and a negative value on failure.
int Receive(Socket socket, char* buffer, int size) {
  return recv(Native(socket), buffer, size, 0);
}

int Send(Socket socket, const char* data, int size) {
  return send(Native(socket), data, size, 0);
}

void CloseSocket(Socket socket) {
  closesocket(Native(socket));
}

} // namespace kvr::loopback
