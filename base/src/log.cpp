/*
 * Writes each message to standard error as one line, stamped with the local time to the second.
 */
#include "base/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace tessera::base {

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                 local.tm_sec, message);
  // One write per line keeps concurrent lines whole.
  std::string_view rest = line;
  // A write may accept only part of the line, so the loop goes on after the bytes already taken.
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    // A failed write gives up the rest of the line.
    if (written <= 0) return;
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace tessera::base
