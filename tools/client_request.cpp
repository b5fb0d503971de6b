#include "tools/client_request.h"

#include "wire/buffer_layout.h"

namespace kvr {

ReadWriteRequest BuildClientRequest(const ClientCommand& command) {
  ReadWriteRequest request;
  request.netId = command.settings.netId;
  request.nPort = command.settings.port;
  const size_t count = command.Count();
  request.indexOffset = static_cast<int32_t>(count);
  if (command.action != ClientAction::Write) {
    request.indexGroup = SumReadGroup;
    uint64_t readLength = count * SubcommandReadResultSize;
    for (const ReadItem& item : command.reads) {
      AppendSubcommandRecord(request.pwrData,
                             {SumReadGroup, item.object.IndexOffset(), item.length});
      readLength += item.length;
    }
    // At most 300 lengths of 1 MiB each: far inside 32 bits.
    request.cbRdLen = static_cast<int32_t>(readLength);
    return request;
  }
  request.indexGroup = SumWriteGroup;
  request.cbRdLen = static_cast<int32_t>(count * ResultWordSize);
  for (const WriteItem& item : command.writes) {
    AppendSubcommandRecord(request.pwrData, {SumWriteGroup, item.object.IndexOffset(),
                                             static_cast<uint32_t>(item.data.size())});
  }
  for (const WriteItem& item : command.writes) {
    request.pwrData += item.data;
  }
  return request;
}

} // namespace kvr
