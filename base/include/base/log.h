#pragma once
// The common log: one line per event on standard error, prefixed with the
// local date and time as "YYYY/MM/DD HH:MM:SS ". Safe to call from any thread;
// lines from concurrent callers never interleave.

#include <string_view>

namespace tessera::base {

void LogLine(std::string_view message);

}  // namespace tessera::base
