#include "wire/object_unit.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace kvr {
namespace {

std::optional<double> NumberOf(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", which the formatters could not turn into integers,
  // hence the isfinite test.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The digits after "1/" when they are a power of ten (10, 100, ...): how many decimals.
std::optional<size_t> FixedPointDecimals(std::string_view unit) {
  if (!unit.starts_with("1/1")) {
    return std::nullopt;
  }
  const std::string_view zeros = unit.substr(3);
  // "1/100" leaves "00", so two decimals. "1/1" leaves nothing and "1/50" lacks the prefix; both
  // are treated as ordinary units.
  if (zeros.empty() || zeros.find_first_not_of('0') != std::string_view::npos) {
    return std::nullopt;
  }
  return zeros.size();
}

// The point moved left in the integer's digits, so that nothing is lost to binary fractions; a
// number with a fraction is rounded half up to the last digit shown first.
std::string FixedPoint(std::string_view number, size_t decimals) {
  std::string digits(number);
  if (digits.empty() || digits.find_first_not_of("-0123456789") != std::string::npos) {
    const auto value = NumberOf(number);
    // Below 9e15 a double still holds whole numbers exactly and the cast to int64_t fits. Beyond
    // that, and for text that is no number, the input is returned unchanged.
    if (!value || std::fabs(*value) >= 9e15) {
      return std::string(number);
    }
    digits = std::to_string(static_cast<int64_t>(std::floor(*value + 0.5)));
  }
  const bool negative = digits.starts_with('-');
  if (negative) {
    digits.erase(0, 1);
  }
  if (digits.empty() || digits.find('-') != std::string::npos) {
    return std::string(number);
  }
  // Pads with zeros so that a digit stands before the point: -5 with two decimals becomes "005",
  // then "0.05", and gets its sign back as "-0.05".
  if (digits.size() <= decimals) {
    digits.insert(0, decimals + 1 - digits.size(), '0');
  }
  digits.insert(digits.size() - decimals, 1, '.');
  return (negative ? "-" : "") + digits;
}

std::string Kibibytes(double kib) {
  static constexpr const char* Prefixes[] = {"KiB", "MiB", "GiB", "TiB"};
  size_t prefix = 0;
  double scaled = kib;
  // Stops at TiB, so larger values just grow in front of it. 16303140 is divided twice to about
  // 15.548, which gives 155 tenths and "15.5 GiB".
  while (scaled >= 1024 && prefix + 1 < std::size(Prefixes)) {
    scaled /= 1024;
    ++prefix;
  }
  if (prefix == 0) {
    return std::to_string(static_cast<int64_t>(kib)) + " KiB";
  }
  // Rounded half up in tenths, as the console rounds.
  const auto tenths = static_cast<int64_t>(std::floor(scaled * 10 + 0.5));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + Prefixes[prefix];
}

std::string Duration(double seconds) {
  const auto whole = static_cast<int64_t>(std::floor(seconds));
  if (whole < 60) {
    return std::to_string(whole) + " s";
  }
  char text[64];
  // 93784 s is one day and a rest of 7384 s, shown as "1 d 02:03:04"; without a full day the day
  // part is left out, so 60 s shows as "00:01:00".
  const int64_t days = whole / 86400;
  const int64_t rest = whole % 86400;
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return days > 0 ? std::to_string(days) + " d " + text : text;
}

std::string UnixTime(double seconds) {
  using namespace std::chrono;
  const sys_seconds when{std::chrono::seconds(static_cast<int64_t>(std::floor(seconds)))};
  // floor rounds towards the past, so a time before 1970 falls on the right day with a
  // non-negative time of day: -1 becomes 1969-12-31 23:59:59.
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{when - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

} // namespace

std::string ShowInUnit(std::string_view number, std::string_view unit) {
  if (unit.empty()) {
    return std::string(number);
  }
  // Comes before the conversion to double, so that long integers keep all their digits.
  if (const auto decimals = FixedPointDecimals(unit)) {
    return FixedPoint(number, *decimals);
  }
  const auto value = NumberOf(number);
  // Negative amounts skip the KiB and duration formats and fall through to the last line, as in
  // "-5 KiB".
  if (value && unit == "KiB" && *value >= 0) {
    return Kibibytes(*value);
  }
  if (value && unit == "s" && *value >= 0) {
    return Duration(*value);
  }
  if (value && unit == UnixTimeUnit) {
    return UnixTime(*value);
  }
  return std::string(number) + " " + std::string(unit);
}

} // namespace kvr
