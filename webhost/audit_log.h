// The audit trail: one JSON line for every write an extension reports, with the time (UTC, to
// the millisecond), the user and the client's address, which the host adds itself, so that no
// extension can tell them otherwise. A command's record is copied when its outcome is known and
// its lines formatted and appended by the trail's own thread, so that the request does not wait
// for them; the commands of a batch go out in one append, each command's lines together. Under
// the service every line goes to the journal as well. The lines are not flushed to the disk one
// by one: a power cut, or a crash, may take the last ones.
#pragma once

#include "interfaces/kvr_host.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // Writes what is queued before it returns.
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  bool Enabled() const { return enabled_; }
  const std::string& Path() const { return path_; }
  // Copies the record for the trail's thread; false when it is malformed. A failed append goes
  // to the error log, once a minute.
  bool Record(const AuditCaller& caller, const KVR_AUDIT_WRITES& record);
  // Returns once every record so far is appended.
  void Flush();
  // Opens the file anew under its name, after logrotate has moved it; false when that fails and
  // the old file stays in use.
  bool Reopen();

private:
  // Beyond this much waiting to be written, a recording waits for the trail's threads.
  static constexpr std::size_t MaxQueuedBytes = 64 * 1024 * 1024;
  // Threads that format and append; each appends a share of commands at once, every command's
  // lines together.
  static constexpr int Writers = 2;
  // Commands are written in batches, so that the threads wake once for many: once this many wait,
  // or the first of them has waited this long (or a flush asks).
  static constexpr std::size_t BatchCommands = 64;
  static constexpr std::chrono::milliseconds Linger{5};

  struct QueuedCommand {
    std::string prefix; // the line's start: time, user, address, net id
    std::string user;
    std::string address;
    uint8_t netId[6] = {};
    // The names and values the writes point into: storage of its own, which stays where it is
    // when the command moves (a short string's would not).
    std::unique_ptr<char[]> texts;
    std::size_t textBytes = 0;
    std::vector<KVR_AUDIT_WRITE> writes;
    std::chrono::steady_clock::time_point queuedAt;
  };

  // Whether the queue (not empty) is to be written now.
  bool BatchDue(std::chrono::steady_clock::time_point now) const;

  void WriteQueued();
  void Append(const std::string& lines);
  void ToJournal(std::string_view line, const QueuedCommand& command, const KVR_AUDIT_WRITE& write);

  std::string path_;
  bool enabled_;
  bool journal_;
  ErrorLog& errors_;
  std::mutex fileMutex_; // the trail's thread appends; a reopen swaps the file
  int fd_ = -1;
  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<QueuedCommand> queue_;
  std::size_t queuedBytes_ = 0;
  int writing_ = 0;  // writers formatting or appending a share
  int flushing_ = 0; // callers waiting for the queue to be written

  bool stopping_ = false;
  std::time_t lastFailureLogged_ = 0; // under fileMutex_
  std::vector<std::thread> writers_;
};

} // namespace kvr
