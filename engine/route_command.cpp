#include "engine/route_command.h"

#include "engine/sum_guard.h"
#include "engine/sum_read.h"
#include "engine/sum_write.h"
#include "engine/write_audit.h"
#include "interfaces/kvr_api.h"
#include "platform/settings.h"
#include "wire/buffer_layout.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <optional>

namespace kvr {

namespace {

constexpr std::array<uint8_t, 6> LocalNetId{};

// The trail hears of writes that have happened, or were refused, whatever the answer; a line
// that cannot be built for want of memory is lost rather than the answer turned false.
template <typename Lines>
void Report(WriteTrail& trail, const std::array<uint8_t, 6>& netId, Lines&& lines) noexcept {
  try {
    trail.Record(netId, lines());
  } catch (...) {
  }
}

ResultCode WriteLocally(const CommandContext& context, ByteString& readBuffer, WriteTrail* trail) {
  std::optional<LocalWriteAudit> audit;
  const ResultCode result = GuardSumOperation(readBuffer, [&] {
    if (trail != nullptr) {
      audit.emplace();
    }
    return SumWriteLocal(context, readBuffer, audit ? &*audit : nullptr);
  });
  const auto closed = static_cast<ResultCode>(KVRClose());
  if (audit) {
    Report(*trail, LocalNetId, [&] { return std::move(*audit).Committed(closed); });
  }
  // The device commits a sum write's values at the close; when it cannot, they were not
  // written, whatever the subcommands' results say.
  if (IsFailure(closed) && !IsFailure(result)) {
    readBuffer.clear();
    return closed;
  }
  return result;
}

ResultCode RunLocally(const CommandContext& context, ByteString& readBuffer, bool sumRead,
                      WriteTrail* trail) {
  const auto opened = static_cast<ResultCode>(KVROpen());
  if (opened != Success) {
    if (trail != nullptr) {
      Report(*trail, LocalNetId,
             [&] { return UnnamedWrites(context, opened, WriteOutcome::Failed); });
    }
    return opened;
  }
  if (!sumRead) {
    return WriteLocally(context, readBuffer, trail);
  }
  const ResultCode result = SumReadLocal(context, readBuffer);
  KVRClose();
  return result;
}

ResultCode RunRemotely(const CommandContext& context, ByteString& readBuffer, bool sumRead,
                       WriteTrail* trail) {
  const auto& netId = context.Request().netId;
  // A missing library yields port -1, which is not 0: the command goes on without functions.
  const int32_t port = context.Hux().PortOpenEx();
  if (port == 0) {
    if (trail != nullptr) {
      Report(*trail, netId,
             [&] { return UnnamedWrites(context, RemotePortUnavailable, WriteOutcome::Failed); });
    }
    return RemotePortUnavailable;
  }
  int32_t requestResult = 0;
  const ResultCode result = sumRead ? SumReadRemote(context, readBuffer, port)
                                    : SumWriteRemote(context, readBuffer, port, &requestResult);
  context.Hux().PortCloseEx(port);
  if (trail != nullptr) {
    const ResultCode failure = IsFailure(result) ? result : static_cast<ResultCode>(requestResult);
    Report(*trail, netId, [&] { return RoutedWrites(context, readBuffer, failure); });
  }
  return result;
}

// Names the refused objects where this device knows them, in a session that writes nothing.
void ReportRefused(const CommandContext& context, bool remote, WriteTrail& trail) {
  const auto& netId = remote ? context.Request().netId : LocalNetId;
  if (remote || KVROpen() != Success) {
    Report(trail, netId,
           [&] { return UnnamedWrites(context, WriteAccessDenied, WriteOutcome::Refused); });
    return;
  }
  // The lines name objects in the directory this audit holds: it lives until they are heard.
  std::optional<LocalWriteAudit> audit;
  Report(trail, netId, [&] {
    audit.emplace();
    return audit->NotRun(context, WriteAccessDenied, WriteOutcome::Refused);
  });
  KVRClose();
}

// A command of a caller held to some objects is refused whole when one of its writes is not.
bool CallerMayWrite(const CommandContext& context, const CommandCaller& caller) {
  if (!caller.mayWrite) {
    return false;
  }
  if (!caller.writable) {
    return true;
  }
  const auto records = ReadSubcommandRecords(context.Request().pwrData, context.SubcommandCount());
  return std::all_of(records.begin(), records.end(), [&](const SubcommandRecord& record) {
    return PatternsTake(*caller.writable, record.indexOffset);
  });
}

} // namespace

ResultCode RouteCommand(CommandContext& context, ByteString& readBuffer,
                        const CommandCaller& caller) {
  // A failed read of the setting only leaves it off.
  uint8_t remoteEnabled = 0;
  ReadHuxCommunicationEnabled(remoteEnabled);
  if (const ResultCode invalid = context.Validate(); invalid != Success) {
    return invalid;
  }
  context.FillTargetAddress();
  const bool sumRead = context.Request().indexGroup == SumReadGroup;
  const bool remote = remoteEnabled != 0 && !context.IsAddressedToLocalDevice();
  WriteTrail* const trail = sumRead ? nullptr : caller.trail;
  if (!sumRead && !CallerMayWrite(context, caller)) {
    if (trail != nullptr) {
      ReportRefused(context, remote, *trail);
    }
    return WriteAccessDenied;
  }
  return remote ? RunRemotely(context, readBuffer, sumRead, trail)
                : RunLocally(context, readBuffer, sumRead, trail);
}

} // namespace kvr
