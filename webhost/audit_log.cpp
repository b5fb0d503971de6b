#include "webhost/audit_log.h"

#include "webhost/config.h"
#include "webhost/log.h"
#include "wire/value_type.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace kvr {

namespace {

constexpr uint32_t MaxWritesPerRecord = 0x10000;
// The length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continues = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continues(1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms, no surrogates.
    const bool second =
        text.size() > 1 && (lead != 0xE0 || byte(1) >= 0xA0) && (lead != 0xED || byte(1) <= 0x9F);
    return second && continues(1) && continues(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const bool second =
        text.size() > 1 && (lead != 0xF0 || byte(1) >= 0x90) && (lead != 0xF4 || byte(1) <= 0x8F);
    return second && continues(1) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

// A JSON number as the grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    return i - start;
  };
  if (i < text.size() && text[i] == '-') {
    ++i;
  }
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) {
      return false;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return false;
    }
  }
  return i == text.size();
}

std::string_view BytesOf(const KVR_AUDIT_VALUE& value) {
  return value.length == 0 ? std::string_view() : std::string_view(value.bytes, value.length);
}

bool IsInteger(ValueType type) {
  return type != ValueType::F32 && type != ValueType::F64;
}

// As the client shows values: a number as a JSON number, a text or hex digits as a string.
void AppendValue(std::string& out, const KVR_AUDIT_VALUE& value) {
  if (value.kind == KVR_VALUE_ABSENT) {
    out += "null";
    return;
  }
  const auto type = value.kind == KVR_VALUE_TYPED
                        ? std::optional<ValueType>(static_cast<ValueType>(value.type))
                        : std::nullopt;
  // Shown straight into the line; what is no JSON number moves into a string.
  const std::size_t start = out.size();
  const ValueForm form = AppendShownValue(out, type, BytesOf(value));
  if (form == ValueForm::Number &&
      (IsInteger(*type) || IsJsonNumber(std::string_view(out).substr(start)))) {
    return;
  }
  // Kept by the thread from line to line, so that it needs no allocation.
  thread_local std::string shown;
  shown.assign(out, start);
  out.resize(start);
  AppendJsonString(out, shown);
}

void AppendHexDigits(std::string& out, uint32_t value, int digits) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  char text[8];
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    text[i] = Digits[value & 0xF];
  }
  out.append(text, static_cast<std::size_t>(digits));
}

// "2001:01" as the client names objects, with ":FF" when the flags are not 0.
void AppendObjectName(std::string& out, uint32_t indexOffset) {
  AppendHexDigits(out, indexOffset >> 16, 4);
  out += ':';
  AppendHexDigits(out, indexOffset & 0xFF, 2);
  if (const uint32_t flags = (indexOffset >> 8) & 0xFF; flags != 0) {
    out += ':';
    AppendHexDigits(out, flags, 2);
  }
}

std::string ObjectName(uint32_t indexOffset) {
  std::string name;
  AppendObjectName(name, indexOffset);
  return name;
}

std::string NetIdText(const uint8_t (&netId)[6]) {
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i != 0) {
      text += '.';
    }
    text += std::to_string(netId[i]);
  }
  return text;
}

const char* OutcomeName(uint32_t outcome) {
  switch (outcome) {
  case KVR_WRITE_WRITTEN:
    return "written";
  case KVR_WRITE_REFUSED:
    return "refused";
  case KVR_WRITE_ROUTED:
    return "routed";
  default:
    return "failed";
  }
}

constexpr uint32_t ValueTypeCount = static_cast<uint32_t>(ValueType::Bytes) + 1;

bool Readable(const KVR_AUDIT_VALUE& value) {
  return value.kind <= KVR_VALUE_TYPED &&
         (value.kind != KVR_VALUE_TYPED || value.type < ValueTypeCount) &&
         (value.length == 0 || value.bytes != nullptr);
}

// The bytes of the record's texts and values; nothing when the record is malformed.
std::optional<std::size_t> TextBytes(const KVR_AUDIT_WRITES& record) {
  if (record.cbSize < sizeof record || record.count > MaxWritesPerRecord ||
      (record.count != 0 && record.writes == nullptr)) {
    return std::nullopt;
  }
  std::size_t bytes = 0;
  for (uint32_t i = 0; i < record.count; ++i) {
    const KVR_AUDIT_WRITE& write = record.writes[i];
    if ((write.nameLength != 0 && write.name == nullptr) || !Readable(write.before) ||
        !Readable(write.after) || write.outcome < KVR_WRITE_WRITTEN ||
        write.outcome > KVR_WRITE_ROUTED) {
      return std::nullopt;
    }
    bytes += write.nameLength + write.before.length + write.after.length;
  }
  return bytes;
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  // Whether a byte goes into the string as it is.
  const auto plain = [](unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
  };
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // A run of plain bytes in one append: names and texts are mostly nothing else.
    std::size_t end = i;
    while (end < text.size() && plain(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    if (end != i) {
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out.append({'\\', static_cast<char>(byte)});
      ++i;
    } else if (byte < 0x20) {
      out.append({'\\', 'u', '0', '0', Hex[byte >> 4], Hex[byte & 0xF]});
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(text.substr(i)); length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

std::string AuditTime(const std::timespec& when) {
  std::tm utc{};
  gmtime_r(&when.tv_sec, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03ldZ", when.tv_nsec / 1000000);
  return text;
}

std::string AuditLinePrefix(std::string_view time, const AuditCaller& caller,
                            const uint8_t (&netId)[6]) {
  std::string prefix = "{\"time\":\"";
  prefix += time;
  prefix += "\",\"user\":";
  if (caller.user.empty()) {
    prefix += "null";
  } else {
    AppendJsonString(prefix, caller.user);
  }
  prefix += ",\"address\":";
  AppendJsonString(prefix, caller.address);
  prefix += ",\"net_id\":\"" + NetIdText(netId) + "\"";
  return prefix;
}

namespace {

// Formats lines. The part of a line that names its object (address and name) is kept for each
// object, as commands write the same objects again and again; it is used again only for the
// same name.
class AuditLineFormat {
public:
  void Append(std::string& out, std::string_view prefix, const KVR_AUDIT_WRITE& write) {
    out += prefix;
    out += Object(write);
    out += ",\"old\":";
    AppendValue(out, write.before);
    out += ",\"new\":";
    AppendValue(out, write.after);
    AppendEnd(out, write);
  }

private:
  // The result and the outcome, built on the stack and appended at once.
  static void AppendEnd(std::string& out, const KVR_AUDIT_WRITE& write) {
    static constexpr std::string_view Result = ",\"result\":\"0x";
    static constexpr std::string_view Outcome = "\",\"outcome\":\"";
    static constexpr char Digits[] = "0123456789ABCDEF";
    const std::string_view outcome = OutcomeName(write.outcome);
    char text[64];
    char* at = std::copy(Result.begin(), Result.end(), text);
    for (int shift = 28; shift >= 0; shift -= 4) {
      *at++ = Digits[(write.result >> shift) & 0xF];
    }
    at = std::copy(Outcome.begin(), Outcome.end(), at);
    at = std::copy(outcome.begin(), outcome.end(), at);
    *at++ = '"';
    *at++ = '}';
    out.append(text, static_cast<std::size_t>(at - text));
  }

  // Beyond this many objects the kept parts start afresh.
  static constexpr std::size_t MaxObjects = 4096;

  struct ObjectPart {
    std::string name;
    std::string text;
  };

  std::string_view Object(const KVR_AUDIT_WRITE& write) {
    const std::string_view name =
        write.nameLength == 0 ? std::string_view() : std::string_view(write.name, write.nameLength);
    auto found = objects_.find(write.indexOffset);
    if (found == objects_.end()) {
      if (objects_.size() >= MaxObjects) {
        objects_.clear();
      }
      found = objects_.try_emplace(write.indexOffset).first;
    } else if (found->second.name == name && !found->second.text.empty()) {
      return found->second.text;
    }
    ObjectPart& part = found->second;
    part.name = name;
    part.text = ",\"object\":\"";
    AppendObjectName(part.text, write.indexOffset);
    part.text += "\",\"name\":";
    if (name.empty()) {
      part.text += "null";
    } else {
      AppendJsonString(part.text, name);
    }
    return part.text;
  }

  std::unordered_map<uint32_t, ObjectPart> objects_;
};

} // namespace

std::string FormatAuditLine(std::string_view time, const AuditCaller& caller,
                            const uint8_t (&netId)[6], const KVR_AUDIT_WRITE& write) {
  std::string line;
  AuditLineFormat().Append(line, AuditLinePrefix(time, caller, netId), write);
  return line;
}

AuditLog::AuditLog(const std::string& path, bool journal, ErrorLog& errors)
    : path_(path), enabled_(!path.empty()), journal_(journal), errors_(errors) {
  if (!enabled_) {
    return;
  }
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd_ < 0) {
    throw ConfigError("audit-log: cannot open " + path + ": " + std::strerror(errno) +
                      "; the host must be able to write it");
  }
  for (int i = 0; i < Writers; ++i) {
    writers_.emplace_back([this] { WriteQueued(); });
  }
}

AuditLog::~AuditLog() {
  if (!enabled_) {
    return;
  }
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& writer : writers_) {
    writer.join();
  }
  close(fd_);
}

bool AuditLog::Reopen() {
  if (!enabled_) {
    return true;
  }
  const int fresh = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fresh < 0) {
    return false;
  }
  std::lock_guard lock(fileMutex_);
  close(fd_);
  fd_ = fresh;
  return true;
}

namespace {

// The write's texts moved to where copy points; copy advances past them.
KVR_AUDIT_WRITE CopiedWrite(const KVR_AUDIT_WRITE& write, char*& copy) {
  KVR_AUDIT_WRITE copied = write;
  const auto move = [&copy](const char* from, uint32_t length) -> const char* {
    if (length == 0) {
      return nullptr;
    }
    const char* at = copy;
    copy = std::copy_n(from, length, copy);
    return at;
  };
  copied.name = move(write.name, write.nameLength);
  copied.before.bytes = move(write.before.bytes, write.before.length);
  copied.after.bytes = move(write.after.bytes, write.after.length);
  return copied;
}

std::size_t QueuedBytes(std::size_t textBytes, std::size_t writes) {
  return textBytes + writes * sizeof(KVR_AUDIT_WRITE);
}

// A trail thread that wakes does not take the CPU from a lane at once (SCHED_BATCH); it keeps
// the lanes' weight otherwise, so that on a busy machine it does not fall behind and hold the
// recordings back (MaxQueuedBytes).
void YieldToTheLanes() {
  const sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
}

} // namespace

bool AuditLog::Record(const AuditCaller& caller, const KVR_AUDIT_WRITES& record) {
  const std::optional<std::size_t> textBytes = enabled_ ? TextBytes(record) : std::nullopt;
  if (!textBytes) {
    return false;
  }
  if (record.count == 0) {
    return true;
  }
  // Copied on the caller's thread, whose buffers end with the call; written on the trail's own.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  QueuedCommand command;
  command.prefix = AuditLinePrefix(AuditTime(now), caller, record.netId);
  command.user = caller.user;
  command.address = caller.address;
  std::memcpy(command.netId, record.netId, sizeof command.netId);
  command.texts = std::make_unique_for_overwrite<char[]>(*textBytes);
  command.writes.resize(record.count);
  char* copy = command.texts.get();
  for (uint32_t i = 0; i < record.count; ++i) {
    command.writes[i] = CopiedWrite(record.writes[i], copy);
  }
  const std::size_t bytes = QueuedBytes(*textBytes, command.writes.size());
  command.textBytes = *textBytes;
  command.queuedAt = std::chrono::steady_clock::now();
  std::unique_lock lock(queueMutex_);
  // Lines are never dropped: a trail that falls behind holds its writers back.
  drained_.wait(lock, [&] { return queuedBytes_ < MaxQueuedBytes; });
  queuedBytes_ += bytes;
  queue_.push_back(std::move(command));
  // A writer wakes for the first command, to time the batch, and for a full one; the commands
  // between wait without a wake each.
  const bool wake = queue_.size() == 1 || queue_.size() == BatchCommands;
  lock.unlock();
  if (wake) {
    queued_.notify_one();
  }
  return true;
}

void AuditLog::Flush() {
  if (!enabled_) {
    return;
  }
  std::unique_lock lock(queueMutex_);
  ++flushing_;
  queued_.notify_all();
  drained_.wait(lock, [&] { return queue_.empty() && writing_ == 0; });
  --flushing_;
}

bool AuditLog::BatchDue(std::chrono::steady_clock::time_point now) const {
  return stopping_ || flushing_ != 0 || queue_.size() >= BatchCommands ||
         now - queue_.front().queuedAt >= Linger;
}

void AuditLog::WriteQueued() {
  YieldToTheLanes();
  AuditLineFormat format;
  std::string lines;
  for (;;) {
    std::deque<QueuedCommand> taken;
    {
      std::unique_lock lock(queueMutex_);
      for (;;) {
        if (queue_.empty()) {
          if (stopping_) {
            return;
          }
          queued_.wait(lock);
        } else if (BatchDue(std::chrono::steady_clock::now())) {
          break;
        } else {
          queued_.wait_until(lock, queue_.front().queuedAt + Linger);
        }
      }
      // A large batch is shared out, so that the other writer formats beside this one.
      const std::size_t share =
          queue_.size() >= 2 * BatchCommands ? queue_.size() / Writers : queue_.size();
      std::move(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(share),
                std::back_inserter(taken));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(share));
      ++writing_;
      if (!queue_.empty()) {
        queued_.notify_one();
      }
    }
    lines.clear();
    std::size_t bytes = 0;
    for (const QueuedCommand& command : taken) {
      bytes += QueuedBytes(command.textBytes, command.writes.size());
      for (const KVR_AUDIT_WRITE& write : command.writes) {
        const std::size_t start = lines.size();
        format.Append(lines, command.prefix, write);
        if (journal_) {
          ToJournal(std::string_view(lines).substr(start), command, write);
        }
        lines += '\n';
      }
    }
    Append(lines);
    {
      std::lock_guard lock(queueMutex_);
      queuedBytes_ -= bytes;
      --writing_;
    }
    drained_.notify_all();
  }
}

// A share of commands in one append: O_APPEND puts it at the end whole.
void AuditLog::Append(const std::string& lines) {
  int error = 0;
  {
    std::lock_guard lock(fileMutex_);
    std::size_t written = 0;
    while (written < lines.size()) {
      const ssize_t n = write(fd_, lines.data() + written, lines.size() - written);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      written += static_cast<std::size_t>(n);
    }
  }
  if (error == 0) {
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::lock_guard lock(fileMutex_);
  if (now - lastFailureLogged_ >= 60) {
    lastFailureLogged_ = now;
    errors_.Write("audit-log: cannot append to " + path_ + ": " + std::strerror(error) +
                  "; writes go on, their lines are lost until it can");
  }
}

void AuditLog::ToJournal(std::string_view line, const QueuedCommand& command,
                         const KVR_AUDIT_WRITE& write) {
  const std::string message(line);
  sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=5", "SYSLOG_IDENTIFIER=kvr-audit",
                  "KVR_USER=%s", command.user.c_str(), "KVR_ADDRESS=%s", command.address.c_str(),
                  "KVR_NET_ID=%s", NetIdText(command.netId).c_str(), "KVR_OBJECT=%s",
                  ObjectName(write.indexOffset).c_str(), "KVR_OUTCOME=%s",
                  OutcomeName(write.outcome), nullptr);
}

} // namespace kvr
