// What the web server says of a request's user, through the control block: whether the user may
// write (the server variable KVR_ROLE; absent, everything is allowed) and to which objects
// (KVR_WRITE_OBJECTS; absent, all), and the audit trail that hears of the command's writes (the
// host's own ServerSupportFunction request, which other servers refuse). The extension itself
// keeps no log.
#pragma once

#include "engine/write_trail.h"
#include "interfaces/isapi.h"

namespace kvr {

class HostWriteTrail final : public WriteTrail {
public:
  explicit HostWriteTrail(EXTENSION_CONTROL_BLOCK& ecb) : ecb_(ecb) {}
  // Whether the server keeps a trail: asked with a record of no writes.
  bool Kept() const;
  void Record(const std::array<uint8_t, 6>& netId,
              const std::vector<AuditedWrite>& writes) override;

private:
  EXTENSION_CONTROL_BLOCK& ecb_;
};

// A role the extension does not know, or one too long to read, allows no writes.
bool ServerAllowsWrites(EXTENSION_CONTROL_BLOCK& ecb);

// The caller of a sum write; trail is used when the server keeps one.
CommandCaller CallerOfSumWrite(EXTENSION_CONTROL_BLOCK& ecb, HostWriteTrail& trail);

} // namespace kvr
