// Loads the built extension as the web server does and calls its three exports.
#include "interfaces/isapi.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"
#include "tests/support/test_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace kvr {
namespace {

class SharedLibraryTest : public ::testing::Test {
protected:
  void SetUp() override { library_ = std::make_unique<test::DynamicLibrary>(KVR_EXTENSION_PATH); }
  template <typename Function> Function Export(const char* name) {
    void* symbol = library_->Symbol(name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Function>(symbol);
  }

  std::unique_ptr<test::DynamicLibrary> library_;
};

TEST_F(SharedLibraryTest, GetExtensionVersionFillsVersionAndDescription) {
  const auto getVersion = Export<PFN_GETEXTENSIONVERSION>("GetExtensionVersion");
  ASSERT_NE(getVersion, nullptr);
  HSE_VERSION_INFO info;
  std::memset(&info, 'x', sizeof(info));
  EXPECT_EQ(getVersion(&info), TRUE);
  EXPECT_EQ(info.dwExtensionVersion, 0x00040000u);
  EXPECT_STREQ(info.lpszExtensionDesc, "Orilux ISAPI Extension");
}

TEST_F(SharedLibraryTest, TerminateExtensionDeclinesOnlyAdvisoryUnload) {
  const auto terminate = Export<PFN_TERMINATEEXTENSION>("TerminateExtension");
  ASSERT_NE(terminate, nullptr);
  EXPECT_EQ(terminate(HSE_TERM_ADVISORY_UNLOAD), FALSE);
  EXPECT_EQ(terminate(HSE_TERM_MUST_UNLOAD), TRUE);
  EXPECT_EQ(terminate(0), TRUE);
  EXPECT_EQ(terminate(7), TRUE);
}

TEST_F(SharedLibraryTest, HttpExtensionProcAnswersThroughTheControlBlock) {
  const auto proc = Export<PFN_HTTPEXTENSIONPROC>("HttpExtensionProc");
  ASSERT_NE(proc, nullptr);
  test::FixtureEcb browser;
  EXPECT_EQ(proc(&browser.ecb), static_cast<DWORD>(HSE_STATUS_SUCCESS_AND_KEEP_CONN));
  EXPECT_EQ(browser.Body(), test::InformationPageText);

  test::FixtureEcb client;
  client.SetBody(test::ReadWriteBody("gPAAAAEAAAAEAAAA"));
  EXPECT_EQ(proc(&client.ecb), static_cast<DWORD>(HSE_STATUS_SUCCESS_AND_KEEP_CONN));
  EXPECT_EQ(client.status, "200 OK");
  // Whichever engine is linked in, the command is answered with an envelope.
  const std::string answer = client.Body();
  EXPECT_TRUE(answer.starts_with(test::EnvelopeHead)) << answer;
  EXPECT_TRUE(answer.find("<SOAP-ENV:Fault>") != std::string::npos ||
              answer.find("<m:ReadWriteResponse") != std::string::npos)
      << answer;
}

} // namespace
} // namespace kvr
