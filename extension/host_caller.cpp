#include "extension/host_caller.h"

#include "interfaces/kvr_host.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace kvr {

namespace {

KVR_AUDIT_VALUE ValueOf(const std::optional<AuditedValue>& value) {
  if (!value) {
    return {KVR_VALUE_ABSENT, 0, 0, nullptr};
  }
  return {value->type ? KVR_VALUE_TYPED : KVR_VALUE_UNTYPED,
          value->type ? static_cast<uint32_t>(*value->type) : 0U,
          static_cast<uint32_t>(value->bytes.size()), value->bytes.data()};
}

uint32_t OutcomeOf(WriteOutcome outcome) {
  switch (outcome) {
  case WriteOutcome::Written:
    return KVR_WRITE_WRITTEN;
  case WriteOutcome::Refused:
    return KVR_WRITE_REFUSED;
  case WriteOutcome::Failed:
    return KVR_WRITE_FAILED;
  case WriteOutcome::Routed:
    return KVR_WRITE_ROUTED;
  }
  return KVR_WRITE_FAILED;
}

BOOL Send(EXTENSION_CONTROL_BLOCK& ecb, KVR_AUDIT_WRITES& record) {
  return ecb.ServerSupportFunction(ecb.ConnID, HSE_REQ_KVR_AUDIT_WRITES, &record, nullptr, nullptr);
}

} // namespace

bool HostWriteTrail::Kept() const {
  KVR_AUDIT_WRITES none{sizeof(KVR_AUDIT_WRITES), {}, 0, nullptr};
  return Send(ecb_, none) != FALSE;
}

void HostWriteTrail::Record(const std::array<uint8_t, 6>& netId,
                            const std::vector<AuditedWrite>& writes) {
  std::vector<KVR_AUDIT_WRITE> items;
  items.reserve(writes.size());
  for (const AuditedWrite& write : writes) {
    items.push_back({write.indexOffset, write.result, OutcomeOf(write.outcome),
                     static_cast<uint32_t>(write.name.size()), write.name.data(),
                     ValueOf(write.before), ValueOf(write.after)});
  }
  KVR_AUDIT_WRITES record{
      sizeof(KVR_AUDIT_WRITES), {}, static_cast<uint32_t>(items.size()), items.data()};
  std::memcpy(record.netId, netId.data(), netId.size());
  // A server that refuses the record keeps no trail; the command is not its concern.
  Send(ecb_, record);
}

// The text of a server variable; nothing when the server has none of that name. A variable too
// long for the buffer is asked for again with the size the server said it needs.
std::optional<std::string> ServerVariable(EXTENSION_CONTROL_BLOCK& ecb, const char* name) {
  std::string value(256, '\0');
  DWORD size = static_cast<DWORD>(value.size());
  if (ecb.GetServerVariable(ecb.ConnID, const_cast<char*>(name), value.data(), &size) == FALSE) {
    if (size <= value.size()) {
      return std::nullopt;
    }
    value.assign(size, '\0');
    if (ecb.GetServerVariable(ecb.ConnID, const_cast<char*>(name), value.data(), &size) == FALSE) {
      return std::string();
    }
  }
  value.resize(strnlen(value.data(), std::min<size_t>(size, value.size())));
  return value;
}

bool ServerAllowsWrites(EXTENSION_CONTROL_BLOCK& ecb) {
  char role[16] = {};
  DWORD size = sizeof role;
  if (ecb.GetServerVariable(ecb.ConnID, const_cast<char*>("KVR_ROLE"), role, &size) == FALSE) {
    // Too long for any role this extension knows: present, and unknown.
    return size <= sizeof role;
  }
  return std::string_view(role, strnlen(role, sizeof role)) == "write";
}

CommandCaller CallerOfSumWrite(EXTENSION_CONTROL_BLOCK& ecb, HostWriteTrail& trail) {
  CommandCaller caller{ServerAllowsWrites(ecb), std::nullopt, trail.Kept() ? &trail : nullptr};
  if (caller.mayWrite) {
    // Objects that do not read as such allow none.
    if (const auto objects = ServerVariable(ecb, "KVR_WRITE_OBJECTS")) {
      caller.writable = ParseObjectPatterns(*objects);
      caller.mayWrite = caller.writable.has_value();
    }
  }
  return caller;
}

} // namespace kvr
