// A request read from its text, as a connection would read it, for the tests of the units that
// look at requests.
#pragma once

#include "webhost/request.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kvr::test {

inline void ReadRequest(std::string_view text, Request& request) {
  RequestReader reader(request);
  reader.eager(true);
  boost::beast::error_code error;
  reader.put(boost::asio::buffer(text.data(), text.size()), error);
  EXPECT_TRUE(reader.is_done()) << text << ": " << error.message();
}

} // namespace kvr::test
