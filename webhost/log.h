// The host's two logs: the error log (start-up, refusals, faults) and the access log in
// common log format. Both are line-oriented and safe to use from every worker thread.
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace kvr {

class LogFile {
public:
  // "-" or empty means standard error for the error log; an empty access log path is off.
  explicit LogFile(const std::string& path, bool stderrWhenEmpty);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool Enabled() const { return enabled_; }
  bool WritesToStandardError() const { return file_ == stderr; }
  void WriteLine(std::string_view line);
  // Opens the file anew under its name, after logrotate has moved it; false when that fails
  // and the old file stays in use.
  bool Reopen();

private:
  std::string path_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  bool enabled_ = false;
};

class ErrorLog {
public:
  explicit ErrorLog(const std::string& path);
  void Write(std::string_view message);
  bool Reopen() { return file_.Reopen(); }

private:
  LogFile file_;
  bool stamped_;
};

// Whether fd is the journal stream that systemd names in JOURNAL_STREAM ("device:inode").
bool IsJournalStream(const char* journalStream, int fd);

// A view of one request's figures, valid while the call to Write lasts.
struct AccessRecord {
  std::string_view remoteAddress;
  std::string_view user;
  std::string_view requestLine;
  unsigned status = 0;
  unsigned long long bytes = 0;
};

class AccessLog {
public:
  explicit AccessLog(const std::string& path) : file_(path, false) {}
  bool Enabled() const { return file_.Enabled(); }
  void Write(const AccessRecord& record);
  bool Reopen() { return file_.Reopen(); }

private:
  LogFile file_;
};

std::string FormatCommonLogLine(const AccessRecord& record, std::time_t when);
// Client text as it may stand in a quoted field of a log line: quotes, backslashes and
// control bytes escaped as \xHH.
std::string Printable(std::string_view text);
// Text as it may stand unquoted in an error log line: only control and non-ASCII bytes escaped.
std::string PrintableText(std::string_view text);

} // namespace kvr
