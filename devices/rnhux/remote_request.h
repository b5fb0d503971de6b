// One request of HuxSyncReadWriteReqEx2, carried to the device its target names.
#pragma once

#include "base/result_code.h"
#include "interfaces/hux_api.h"

#include <cstdint>

namespace kvr {

struct RemoteRequest {
  const TargetAddress* target = nullptr;
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  uint32_t readLength = 0;
  void* readData = nullptr;
  uint32_t writeLength = 0;
  const void* writeData = nullptr;
  uint32_t* bytesRead = nullptr;
};

// A sum read (RemoteSumReadGroup) or sum write (RemoteSumWriteGroup) on the other device's local
// objects. On success readData holds the other device's read buffer unchanged and bytesRead
// its length; on any failure nothing is placed and bytesRead is 0.
ResultCode ForwardRequest(const RemoteRequest& request);

} // namespace kvr
