#pragma once

#include "base/result_code.h"

#include <string>

namespace kvr {

// The English message of an own code; "Unknown error" for every other value.
std::string ResultCodeText(ResultCode code);

} // namespace kvr
