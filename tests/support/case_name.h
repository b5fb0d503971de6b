// Table tests name each row by its `what` text, so a failing row says which one it is.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kvr::test {

// The row's text as a test name: letters and digits kept, anything else '_'.
struct CaseName {
  template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.what;
    for (char& c : name) {
      c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
  }
};

} // namespace kvr::test
