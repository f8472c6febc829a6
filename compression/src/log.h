#pragma once
// The library's own log line, in the common format of the service:
// local "YYYY/MM/DD HH:MM:SS " then the message, one write to standard error.

#include <string_view>

namespace tessera::compression {

void LogLine(std::string_view message);

}  // namespace tessera::compression
