// The few socket calls the loopback responder makes, one implementation per system.
#pragma once

#include <cstdint>

namespace kvr::loopback {

// A socket as either system numbers it; NoSocket when there is none.
using Socket = intptr_t;
constexpr Socket NoSocket = -1;

// A listener on 127.0.0.1 at a port the system picks, which it stores in port.
Socket ListenOnLoopback(uint16_t& port);
// Whether the socket has something to read (or a connection to accept) within the time.
bool WaitReadable(Socket socket, int milliseconds);
Socket AcceptConnection(Socket listener);
// The bytes received, or 0 or less when the peer is gone.
int Receive(Socket socket, char* buffer, int size);
// The bytes sent, or 0 or less when the peer is gone; a gone peer raises no signal.
int Send(Socket socket, const char* data, int size);
void CloseSocket(Socket socket);

} // namespace kvr::loopback
