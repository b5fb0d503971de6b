// An engine whose answer the test writes down beforehand, and which records the request it
// was given.
#pragma once

#include "engine/command_seam.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kvr::test {

struct EngineScript {
  ResultCode result = Success;
  ByteString readBuffer;
  bool routeThrows = false;
  bool buildThrows = false;
  // What the engine saw.
  std::optional<ReadWriteRequest> request;
  std::optional<CommandCaller> caller;
  int commandsAlive = 0;
};

// One script per thread, kept in a map rather than in thread-local storage: mingw's emulated
// thread-local storage may free a thread's objects before their destructors run at its exit.
inline EngineScript& ThreadScript() {
  static std::mutex mutex;
  static std::map<std::thread::id, EngineScript> scripts;
  std::lock_guard lock(mutex);
  return scripts[std::this_thread::get_id()];
}

class ScriptedCommand final : public Command {
public:
  ScriptedCommand() { ++ThreadScript().commandsAlive; }
  ~ScriptedCommand() override { --ThreadScript().commandsAlive; }
  ScriptedCommand(const ScriptedCommand&) = delete;
  ScriptedCommand& operator=(const ScriptedCommand&) = delete;

  ResultCode Route(ByteString& readBuffer, const CommandCaller& caller) override {
    ThreadScript().caller = caller;
    if (ThreadScript().routeThrows) {
      throw std::runtime_error("scripted failure");
    }
    readBuffer = ThreadScript().readBuffer;
    return ThreadScript().result;
  }
};

inline std::unique_ptr<Command> BuildScriptedCommand(ReadWriteRequest&& request) {
  if (ThreadScript().buildThrows) {
    throw std::bad_alloc();
  }
  ThreadScript().request = std::move(request);
  return std::make_unique<ScriptedCommand>();
}

} // namespace kvr::test
