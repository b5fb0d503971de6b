// A whole request through the pipeline and the engine it is linked with. The first three
// bytes choose how the server delivers the body; the rest is the body.
#include "engine/command_seam.h"
#include "extension/request_pipeline.h"
#include "tests/support/fixture_ecb.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const uint8_t how = data[0];
  const size_t readAhead = data[1] == 0xFF ? kvr::test::FixtureEcb::AllReadAhead : data[1] * 16u;
  const size_t chunk = data[2] % 64 * 32 + 1;
  std::string body(reinterpret_cast<const char*>(data + 3), size - 3);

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

  const DWORD status = kvr::ProcessRequest(fixture.ecb, kvr::BuildRoutedCommand);
  if (status != HSE_STATUS_SUCCESS_AND_KEEP_CONN || fixture.headerCalls != 1 ||
      fixture.bodies.size() != 1 || fixture.status != "200 OK" || fixture.keepConn != TRUE ||
      fixture.bodies.front().empty()) {
    std::abort();
  }
  return 0;
}
