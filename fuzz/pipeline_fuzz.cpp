// A whole request through the pipeline and the engine, against the doubles of both device
// libraries. The first three bytes choose how the server delivers the body, whether remote
// access is on, and whether the server keeps an audit trail and lets its user write; the rest
// is the body.
#include "engine/command_seam.h"
#include "extension/request_pipeline.h"
#include "tests/doubles/hux_double.h"
#include "tests/doubles/kvr_api_double.h"
#include "tests/support/fixture_ecb.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path WriteRegistry(const std::filesystem::path& directory, const char* name,
                                    bool remoteAccess) {
  const auto file = directory / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n"
         "\"HuxCommunicationEnabled\"=dword:"
      << (remoteAccess ? "00000001" : "00000000") << "\n";
  return file;
}

// The registry files of both settings, made once; the engine reads the file afresh for
// every request, so a request picks its setting by naming one.
struct Settings {
  Settings() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    directory = pattern;
    remoteOn = WriteRegistry(directory, "remote_on.reg", true);
    remoteOff = WriteRegistry(directory, "remote_off.reg", false);
  }
  ~Settings() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::filesystem::path directory;
  std::filesystem::path remoteOn;
  std::filesystem::path remoteOff;
};

std::unique_ptr<Settings> settings;
// Held open so the remote double stays loaded with its call log off across requests.
std::unique_ptr<kvr::doubles::HuxDouble> hux;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR, 1);
  settings = std::make_unique<Settings>();
  hux = std::make_unique<kvr::doubles::HuxDouble>(KVR_HUX_FULL_DIR);
  hux->SetLogging(false);
  kvr::doubles::KvrDoubleSetLogging(false);
  std::atexit([] {
    hux.reset();
    settings.reset();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const uint8_t how = data[0];
  const size_t readAhead = data[1] == 0xFF ? kvr::test::FixtureEcb::AllReadAhead : data[1] * 16u;
  const size_t chunk = data[2] % 64 * 32 + 1;
  std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
  setenv("KVR_REGISTRY_FILE", (how & 0x40 ? settings->remoteOff : settings->remoteOn).c_str(), 1);

  kvr::test::FixtureEcb fixture;
  fixture.SetBody(std::move(body), readAhead, chunk);
  static const char* const methods[] = {"POST", "GET", "post", nullptr};
  static const char* const types[] = {"text/xml", "text/xml; charset=utf-8", "", nullptr};
  fixture.SetMethod(methods[how & 3] ? std::optional<std::string>(methods[how & 3]) : std::nullopt);
  fixture.SetContentType(types[how >> 2 & 3] ? std::optional<std::string>(types[how >> 2 & 3])
                                             : std::nullopt);
  if (how & 0x10) {
    fixture.readEnd = kvr::test::ReadEnd::ZeroBytes;
    if (!fixture.reads.empty()) {
      fixture.reads.pop_back();
    }
  }
  if (how & 0x20 && !fixture.reads.empty()) {
    fixture.reads.front().reported = 100000;
  }
  // A server that keeps an audit trail, and one whose user may not write.
  fixture.keepsAuditTrail = (how & 0x80) != 0;
  if (data[2] & 0x80) {
    fixture.serverVariables["KVR_ROLE"] = "read";
  }

  const DWORD status = kvr::ProcessRequest(fixture.ecb, kvr::BuildRoutedCommand);
  if (status != HSE_STATUS_SUCCESS_AND_KEEP_CONN || fixture.headerCalls != 1 ||
      fixture.bodies.size() != 1 || fixture.status != "200 OK" || fixture.keepConn != TRUE ||
      fixture.bodies.front().empty()) {
    std::abort();
  }
  return 0;
}
