// The audit trail: one JSON line for every write an extension reports, with the time (UTC, to
// the millisecond), the user and the client's address, which the host adds itself, so that no
// extension can tell them otherwise. A command's lines go out in one append, whole, after its
// outcome is known; under the service every line goes to the journal as well. The lines are not
// flushed to the disk one by one: a power cut may take the last ones.
#pragma once

#include "interfaces/kvr_host.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace kvr {

class ErrorLog;

// Who sent the command, as the host knows it; an empty user when no login is in force.
struct AuditCaller {
  std::string_view user;
  std::string_view address;
};

// The line of one write, without its end.
std::string FormatAuditLine(std::string_view time, const AuditCaller& caller,
                            const uint8_t (&netId)[6], const KVR_AUDIT_WRITE& write);
// "2026-12-30T09:00:00.123Z"
std::string AuditTime(const std::timespec& when);
// JSON's escape of a text whose bytes need not be UTF-8: what is not becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

class AuditLog {
public:
  // An empty path keeps no trail. Throws ConfigError when the file cannot be opened.
  AuditLog(const std::string& path, bool journal, ErrorLog& errors);
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  bool Enabled() const { return enabled_; }
  const std::string& Path() const { return path_; }
  // False when the record is malformed; a failed append goes to the error log, once a minute.
  bool Record(const AuditCaller& caller, const KVR_AUDIT_WRITES& record);
  // Opens the file anew under its name, after logrotate has moved it; false when that fails and
  // the old file stays in use.
  bool Reopen();

private:
  void Append(const std::string& lines);
  void ToJournal(std::string_view line, const AuditCaller& caller, const KVR_AUDIT_WRITE& write,
                 const uint8_t (&netId)[6]);

  std::string path_;
  bool enabled_;
  bool journal_;
  ErrorLog& errors_;
  std::shared_mutex fileMutex_; // appends share it; a reopen takes it alone
  int fd_ = -1;
  std::mutex failureMutex_;
  std::time_t lastFailureLogged_ = 0;
};

} // namespace kvr
