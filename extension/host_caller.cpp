#include "extension/host_caller.h"

#include "interfaces/kvr_host.h"

#include <cstring>
#include <string_view>

namespace kvr {

namespace {

uint32_t FormOf(const std::optional<ShownValue>& value) {
  if (!value) {
    return KVR_VALUE_NONE;
  }
  switch (value->form) {
  case ValueForm::Number:
    return KVR_VALUE_NUMBER;
  case ValueForm::Text:
    return KVR_VALUE_TEXT;
  case ValueForm::Hex:
    return KVR_VALUE_HEX;
  }
  return KVR_VALUE_NONE;
}

KVR_AUDIT_VALUE ValueOf(const std::optional<ShownValue>& value) {
  return {FormOf(value), value ? static_cast<uint32_t>(value->text.size()) : 0U,
          value ? value->text.data() : nullptr};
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
  return {ServerAllowsWrites(ecb), trail.Kept() ? &trail : nullptr};
}

} // namespace kvr
