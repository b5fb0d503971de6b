// An engine whose answer the test writes down beforehand, and which records the request it
// was given.
#pragma once

#include "engine/command_seam.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace kvr::test {

struct EngineScript {
  ResultCode result = Success;
  ByteString readBuffer;
  bool routeThrows = false;
  bool buildThrows = false;
  // What the engine saw.
  std::optional<ReadWriteRequest> request;
  int commandsAlive = 0;
};

inline thread_local EngineScript engineScript;

class ScriptedCommand final : public Command {
public:
  ScriptedCommand() { ++engineScript.commandsAlive; }
  ~ScriptedCommand() override { --engineScript.commandsAlive; }
  ScriptedCommand(const ScriptedCommand&) = delete;
  ScriptedCommand& operator=(const ScriptedCommand&) = delete;

  ResultCode Route(ByteString& readBuffer) override {
    if (engineScript.routeThrows) {
      throw std::runtime_error("scripted failure");
    }
    readBuffer = engineScript.readBuffer;
    return engineScript.result;
  }
};

inline std::unique_ptr<Command> BuildScriptedCommand(ReadWriteRequest&& request) {
  if (engineScript.buildThrows) {
    throw std::bad_alloc();
  }
  engineScript.request = std::move(request);
  return std::make_unique<ScriptedCommand>();
}

} // namespace kvr::test
