#include "tools/client_password.h"

#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kvr {
namespace {

void WriteText(int fd, const std::string& text) {
  // The prompt is a courtesy; the answer is read whether it showed or not.
  [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

} // namespace

std::optional<std::string> ClientPassword(const std::string& user) {
  if (const char* fromEnvironment = std::getenv("KVR_PASSWORD")) {
    return std::string(fromEnvironment);
  }
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) {
    return std::nullopt;
  }
  termios saved{};
  const bool canHide = tcgetattr(tty, &saved) == 0;
  if (canHide) {
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &hidden);
  }
  WriteText(tty, "Password for " + user + ": ");
  std::string password = ReadLine(tty);
  if (canHide) {
    tcsetattr(tty, TCSAFLUSH, &saved);
  }
  WriteText(tty, "\n");
  close(tty);
  return password;
}

} // namespace kvr
