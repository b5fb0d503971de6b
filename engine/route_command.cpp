#include "engine/route_command.h"

#include "engine/sum_read.h"
#include "engine/sum_write.h"
#include "interfaces/kvr_api.h"
#include "platform/settings.h"
#include "wire/sum_command_constants.h"

namespace kvr {

namespace {

ResultCode RunLocally(const CommandContext& context, ByteString& readBuffer, bool sumRead) {
  const auto opened = static_cast<ResultCode>(KVROpen());
  if (opened != Success) {
    return opened;
  }
  const ResultCode result =
      sumRead ? SumReadLocal(context, readBuffer) : SumWriteLocal(context, readBuffer);
  const auto closed = static_cast<ResultCode>(KVRClose());
  // The device commits a sum write's values at the close; when it cannot, they were not
  // written, whatever the subcommands' results say.
  if (!sumRead && IsFailure(closed) && !IsFailure(result)) {
    readBuffer.clear();
    return closed;
  }
  return result;
}

ResultCode RunRemotely(const CommandContext& context, ByteString& readBuffer, bool sumRead) {
  // A missing library yields port -1, which is not 0: the command goes on without functions.
  const int32_t port = context.Hux().PortOpenEx();
  if (port == 0) {
    return RemotePortUnavailable;
  }
  const ResultCode result = sumRead ? SumReadRemote(context, readBuffer, port)
                                    : SumWriteRemote(context, readBuffer, port);
  context.Hux().PortCloseEx(port);
  return result;
}

} // namespace

ResultCode RouteCommand(CommandContext& context, ByteString& readBuffer) {
  // A failed read of the setting only leaves it off.
  uint8_t remoteEnabled = 0;
  ReadHuxCommunicationEnabled(remoteEnabled);
  if (const ResultCode invalid = context.Validate(); invalid != Success) {
    return invalid;
  }
  context.FillTargetAddress();
  const bool sumRead = context.Request().indexGroup == SumReadGroup;
  if (remoteEnabled != 0 && !context.IsAddressedToLocalDevice()) {
    return RunRemotely(context, readBuffer, sumRead);
  }
  return RunLocally(context, readBuffer, sumRead);
}

} // namespace kvr
