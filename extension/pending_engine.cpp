// Stands in for the sum-command engine until it is linked in: every command fails with a
// code of its own, so no client takes this answer for a device result.
#include "engine/command_seam.h"

namespace kvr {

namespace {

constexpr ResultCode EngineNotImplemented = 0xA03DFFFF;

class PendingCommand final : public Command {
public:
  ResultCode Route(ByteString&) override { return EngineNotImplemented; }
};

} // namespace

std::unique_ptr<Command> BuildRoutedCommand(ReadWriteRequest&&) {
  return std::make_unique<PendingCommand>();
}

} // namespace kvr
