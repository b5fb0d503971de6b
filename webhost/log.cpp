/*
 * Turns messages and request figures into single lines and appends them to a file or to standard
 * error. ErrorLog and AccessLog finish their text first and then hand it to a LogFile, whose mutex
 * covers just the write and the swap of files in Reopen. The user and request line of an access
 * record are escaped on the way; ErrorLog::Write takes its message as it comes, so escaping is up
 * to its caller.
 */
#include "webhost/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace kvr {

LogFile::LogFile(const std::string& path, bool stderrWhenEmpty) : path_(path) {
  if (path.empty() || path == "-") {
    // owned_ stays false here, which keeps the destructor and Reopen from closing the process's
    // standard error.
    file_ = stderrWhenEmpty || path == "-" ? stderr : nullptr;
    enabled_ = file_ != nullptr;
    return;
  }
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) {
    throw std::runtime_error("cannot open log file " + path);
  }
  owned_ = true;
  enabled_ = true;
}

LogFile::~LogFile() {
  if (owned_) {
    std::fclose(file_);
  }
}

bool LogFile::Reopen() {
  if (!owned_) {
    return true;
  }
  // Opened before the old file is closed, so a failure leaves the log working, and outside the
  // lock, so writers wait only for the swap.
  std::FILE* fresh = std::fopen(path_.c_str(), "a");
  if (fresh == nullptr) {
    return false;
  }
  std::lock_guard lock(mutex_);
  std::fclose(file_);
  file_ = fresh;
  return true;
}

void LogFile::WriteLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) {
    return;
  }
  // Text, newline and flush share one lock, so lines of different threads never mix and a finished
  // line does not linger in the stdio buffer.
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

namespace {

// A result that does not fit the 64 bytes comes back empty, as strftime then returns 0.
std::string FormatTime(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

} // namespace

bool IsJournalStream(const char* journalStream, int fd) {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  struct stat status {};
  // Device and inode must both match, since an inode number is unique only within its device. The
  // null test has to come before sscanf.
  return journalStream != nullptr &&
         std::sscanf(journalStream, "%llu:%llu", &device, &inode) == 2 && fstat(fd, &status) == 0 &&
         status.st_dev == device && status.st_ino == inode;
}

// The journal stamps every line itself; a second time stamp would only widen it.
ErrorLog::ErrorLog(const std::string& path)
    : file_(path, true), stamped_(!file_.WritesToStandardError() ||
                                  !IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)) {}

void ErrorLog::Write(std::string_view message) {
  if (!stamped_) {
    file_.WriteLine(message);
    return;
  }
  std::string line(1, '[');
  line.append(FormatTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S")).append("] ").append(message);
  file_.WriteLine(line);
}

namespace {

// Each byte for which escaped holds becomes \xHH.
template <typename Predicate> std::string Escaped(std::string_view text, Predicate escaped) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A plain char may be negative, and its shift would index before the hex table. As unsigned, a
    // newline (0x0A) picks digits 0 and 10 and becomes \x0a.
    const auto byte = static_cast<unsigned char>(c);
    if (escaped(byte)) {
      static const char hex[] = "0123456789abcdef";
      out.append({'\\', 'x', hex[byte >> 4], hex[byte & 0xF]});
    } else {
      out += c;
    }
  }
  return out;
}

// Bytes from 0x7F up count too, so a two-byte UTF-8 letter turns into two escapes.
bool Unprintable(unsigned char byte) {
  return byte < 0x20 || byte >= 0x7F;
}

} // namespace

// Quotes and control bytes from the client must not break the line structure of the log.
std::string Printable(std::string_view text) {
  return Escaped(
      text, [](unsigned char byte) { return Unprintable(byte) || byte == '"' || byte == '\\'; });
}

// Outside quotes only what a terminal or the journal would not show as itself is escaped:
// a registry key keeps its backslashes.
std::string PrintableText(std::string_view text) {
  return Escaped(text, Unprintable);
}

// A missing user and a zero byte count are both written as "-", which keeps the number of fields
// the same.
std::string FormatCommonLogLine(const AccessRecord& record, std::time_t when) {
  const std::string user = record.user.empty() ? "-" : Printable(record.user);
  return std::string(record.remoteAddress) + " - " + user + " [" +
         FormatTime(when, "%d/%b/%Y:%H:%M:%S %z") + "] \"" + Printable(record.requestLine) + "\" " +
         std::to_string(record.status) + " " +
         (record.bytes == 0 ? std::string("-") : std::to_string(record.bytes));
}

void AccessLog::Write(const AccessRecord& record) {
  // Tested before formatting, so a log that is off costs no time stamp or escaping.
  if (file_.Enabled()) {
    file_.WriteLine(FormatCommonLogLine(record, std::time(nullptr)));
  }
}

} // namespace kvr
