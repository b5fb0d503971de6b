#include "tests/devices/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvr::loopback {

Socket ListenOnLoopback(uint16_t& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) {
      close(listener);
    }
    return NoSocket;
  }
  port = ntohs(address.sin_port);
  return listener;
}

bool WaitReadable(Socket socket, int milliseconds) {
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  return poll(&entry, 1, milliseconds) > 0;
}

Socket AcceptConnection(Socket listener) {
  const int connection = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return connection < 0 ? NoSocket : connection;
}

int Receive(Socket socket, char* buffer, int size) {
  return static_cast<int>(recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0));
}

int Send(Socket socket, const char* data, int size) {
  return static_cast<int>(
      send(static_cast<int>(socket), data, static_cast<size_t>(size), MSG_NOSIGNAL));
}

void CloseSocket(Socket socket) {
  close(static_cast<int>(socket));
}

} // namespace kvr::loopback
