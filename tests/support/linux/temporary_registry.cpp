/*
 * Backs the temporary registry with a kvr.reg file in a temporary directory, named to the code
 * under test by KVR_REGISTRY_FILE.
 */
#include "tests/doubles/test_environment.h"

namespace kvr::doubles {

struct TemporaryRegistry::State {
  TemporaryDirectory directory;
  // Uses directory, so it must be declared after it.
  ScopedEnvironment variable{"KVR_REGISTRY_FILE", (directory.Path() / "kvr.reg").string()};
};

TemporaryRegistry::TemporaryRegistry() : state_(std::make_unique<State>()) {}

TemporaryRegistry::~TemporaryRegistry() = default;

void TemporaryRegistry::Write(const std::string& text) const {
  state_->directory.Write("kvr.reg", text);
}

std::filesystem::path TemporaryRegistry::File() const {
  return state_->directory.Path() / "kvr.reg";
}

} // namespace kvr::doubles
