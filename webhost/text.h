// Small text helpers between Beast's string views and the standard ones.
#pragma once

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace kvr {

inline std::string_view View(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                               boost::beast::string_view(b.data(), b.size()));
}

} // namespace kvr
