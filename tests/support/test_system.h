// What tests need of the operating system beyond the product's own seam: loading a library by
// its full path, setting environment variables, what the system reports of itself, and a child
// process that dies at once, who may read a file. One implementation per system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kvr::test {

class DynamicLibrary {
public:
  // Throws std::runtime_error with the system's reason when the library cannot be loaded.
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Null when the library does not export the name.
  void* Symbol(const char* name) const;

private:
  void* handle_;
};

// Sets the variable, or removes it for nothing, in the process's own environment.
void SetProcessEnvironment(const std::string& name, const std::optional<std::string>& value);

// What the system reports of itself, to hold the device's own objects against.
std::string SystemHostName();
uint64_t SystemUptimeSeconds();
uint32_t OnlineProcessorCount();
// Windows keeps none, so the device reads them as unavailable there.
bool SystemKeepsLoadAverages();

// Leaves the file to its owner alone, or lets every other user read it too, as the system keeps
// who may read a file.
void ShareFileWithOthers(const std::string& path, bool shared);

// Runs work(argument) in a child process of the running test that ends the moment work returns:
// no destructors, no flushing of anything, as if it crashed. Returns work's result as the
// child's exit status, or -1 when the child ended otherwise. The child shares no memory with
// the test, so what it needs to know travels in argument.
int RunInDyingChild(const std::string& argument,
                    const std::function<int(const std::string&)>& work);

} // namespace kvr::test
