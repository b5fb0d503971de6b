#include "webhost/audit_log.h"

#include "webhost/config.h"
#include "webhost/log.h"

#include <fcntl.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

std::string_view TextOf(const KVR_AUDIT_VALUE& value) {
  return value.length == 0 ? std::string_view() : std::string_view(value.text, value.length);
}

void AppendValue(std::string& out, const KVR_AUDIT_VALUE& value) {
  const std::string_view text = TextOf(value);
  if (value.form == KVR_VALUE_NONE) {
    out += "null";
  } else if (value.form == KVR_VALUE_NUMBER && IsJsonNumber(text)) {
    out += text;
  } else {
    AppendJsonString(out, text);
  }
}

void AppendHexDigits(std::string& out, uint32_t value, int digits) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += Digits[(value >> shift) & 0xF];
  }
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

bool Readable(const KVR_AUDIT_VALUE& value) {
  return value.form <= KVR_VALUE_HEX && (value.length == 0 || value.text != nullptr);
}

bool WellFormed(const KVR_AUDIT_WRITES& record) {
  if (record.cbSize < sizeof record || record.count > MaxWritesPerRecord ||
      (record.count != 0 && record.writes == nullptr)) {
    return false;
  }
  for (uint32_t i = 0; i < record.count; ++i) {
    const KVR_AUDIT_WRITE& write = record.writes[i];
    if ((write.nameLength != 0 && write.name == nullptr) || !Readable(write.before) ||
        !Readable(write.after) || write.outcome < KVR_WRITE_WRITTEN ||
        write.outcome > KVR_WRITE_ROUTED) {
      return false;
    }
  }
  return true;
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out.append({'\\', static_cast<char>(byte)});
      ++i;
    } else if (byte < 0x20) {
      out.append({'\\', 'u', '0', '0', Hex[byte >> 4], Hex[byte & 0xF]});
      ++i;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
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

void AppendAuditLine(std::string& out, std::string_view prefix, const KVR_AUDIT_WRITE& write) {
  out += prefix;
  out += ",\"object\":\"";
  AppendObjectName(out, write.indexOffset);
  out += "\",\"name\":";
  if (write.nameLength == 0) {
    out += "null";
  } else {
    AppendJsonString(out, std::string_view(write.name, write.nameLength));
  }
  out += ",\"old\":";
  AppendValue(out, write.before);
  out += ",\"new\":";
  AppendValue(out, write.after);
  out += ",\"result\":\"0x";
  AppendHexDigits(out, write.result, 8);
  out += "\",\"outcome\":\"";
  out += OutcomeName(write.outcome);
  out += "\"}";
}

std::string FormatAuditLine(std::string_view time, const AuditCaller& caller,
                            const uint8_t (&netId)[6], const KVR_AUDIT_WRITE& write) {
  std::string line;
  AppendAuditLine(line, AuditLinePrefix(time, caller, netId), write);
  return line;
}

AuditLog::AuditLog(const std::string& path, bool journal, ErrorLog& errors)
    : path_(path), enabled_(!path.empty()), journal_(journal), errors_(errors) {
  if (path.empty()) {
    return;
  }
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd_ < 0) {
    throw ConfigError("audit-log: cannot open " + path + ": " + std::strerror(errno) +
                      "; the host must be able to write it");
  }
}

AuditLog::~AuditLog() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool AuditLog::Reopen() {
  if (!enabled_) {
    return true;
  }
  const int fresh = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fresh < 0) {
    return false;
  }
  std::unique_lock lock(fileMutex_);
  close(fd_);
  fd_ = fresh;
  return true;
}

bool AuditLog::Record(const AuditCaller& caller, const KVR_AUDIT_WRITES& record) {
  if (!enabled_ || !WellFormed(record)) {
    return false;
  }
  if (record.count == 0) {
    return true;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string prefix = AuditLinePrefix(AuditTime(now), caller, record.netId);
  std::string lines;
  lines.reserve(record.count * (prefix.size() + 160));
  for (uint32_t i = 0; i < record.count; ++i) {
    const std::size_t start = lines.size();
    AppendAuditLine(lines, prefix, record.writes[i]);
    if (journal_) {
      ToJournal(std::string_view(lines).substr(start), caller, record.writes[i], record.netId);
    }
    lines += '\n';
  }
  Append(lines);
  return true;
}

// With O_APPEND every write lands at the end whole, so commands of several threads never
// interleave their lines.
void AuditLog::Append(const std::string& lines) {
  int error = 0;
  {
    std::shared_lock lock(fileMutex_);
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
  std::lock_guard lock(failureMutex_);
  if (now - lastFailureLogged_ >= 60) {
    lastFailureLogged_ = now;
    errors_.Write("audit-log: cannot append to " + path_ + ": " + std::strerror(error) +
                  "; writes go on, their lines are lost until it can");
  }
}

void AuditLog::ToJournal(std::string_view line, const AuditCaller& caller,
                         const KVR_AUDIT_WRITE& write, const uint8_t (&netId)[6]) {
  const std::string message(line);
  const std::string user(caller.user);
  const std::string address(caller.address);
  sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=5", "SYSLOG_IDENTIFIER=kvr-audit",
                  "KVR_USER=%s", user.c_str(), "KVR_ADDRESS=%s", address.c_str(), "KVR_NET_ID=%s",
                  NetIdText(netId).c_str(), "KVR_OBJECT=%s", ObjectName(write.indexOffset).c_str(),
                  "KVR_OUTCOME=%s", OutcomeName(write.outcome), nullptr);
}

} // namespace kvr
