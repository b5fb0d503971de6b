// Settings that would let the host start and then fail quietly are refused at start-up, each
// message naming the setting and the way out.
#pragma once

#include "webhost/config.h"

#include <string>
#include <vector>

namespace kvr {

// Throws ConfigError for the first setting that cannot work.
void CheckStartupSettings(const Config& config);
// Settings that work but that an operator should hear about.
std::vector<std::string> StartupWarnings(const Config& config);

} // namespace kvr
