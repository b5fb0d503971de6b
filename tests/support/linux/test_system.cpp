/*
 * Gives the tests their operating system helpers through Linux and POSIX calls. The functions
 * share no state of their own, but environment changes affect the whole process.
 */
#include "tests/support/test_system.h"

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kvr::test {

// RTLD_NOW resolves functions at load, so a missing one fails here, not at its first call.
DynamicLibrary::DynamicLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    throw std::runtime_error(dlerror());
  }
}

DynamicLibrary::~DynamicLibrary() {
  dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const {
  return dlsym(handle_, name);
}

void SetProcessEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

std::string SystemHostName() {
  char host[256] = {};
  // The byte held back stays zero, so a cut-off name is still terminated.
  if (gethostname(host, sizeof host - 1) != 0) {
    throw std::runtime_error("gethostname failed");
  }
  return host;
}

uint64_t SystemUptimeSeconds() {
  timespec boot{};
  // CLOCK_BOOTTIME also counts time spent suspended.
  clock_gettime(CLOCK_BOOTTIME, &boot);
  return static_cast<uint64_t>(boot.tv_sec);
}

uint32_t OnlineProcessorCount() {
  return static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN));
}

bool SystemKeepsLoadAverages() {
  return true;
}

void ShareFileWithOthers(const std::string& path, bool shared) {
  namespace fs = std::filesystem;
  // Replaces all permission bits, so the group gets none: 0604 when shared, 0600 otherwise.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                            (shared ? fs::perms::others_read : fs::perms::none));
}

int RunInDyingChild(const std::string& argument,
                    const std::function<int(const std::string&)>& work) {
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    _exit(work(argument));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  // Only the low eight bits of work's result survive: 256 comes back as 0.
  return WEXITSTATUS(status);
}

} // namespace kvr::test
