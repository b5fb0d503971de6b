#include "engine/command_seam.h"
#include "engine/command_context.h"
#include "engine/route_command.h"

#include <memory>
#include <utility>

namespace kvr {

namespace {

class RoutedCommand final : public Command {
public:
  explicit RoutedCommand(ReadWriteRequest&& request) : context_(std::move(request)) {}
  ResultCode Route(ByteString& readBuffer, const CommandCaller& caller) override {
    return RouteCommand(context_, readBuffer, caller);
  }

private:
  CommandContext context_;
};

} // namespace

std::unique_ptr<Command> BuildRoutedCommand(ReadWriteRequest&& request) {
  return std::make_unique<RoutedCommand>(std::move(request));
}

} // namespace kvr
