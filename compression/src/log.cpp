/*
 * Writes one time-stamped message straight to the standard error descriptor, without stdio
 * buffering.
 */
#include "log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace tessera::compression {

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[80];
  // tm counts years from 1900 and months from 0.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = std::string(stamp) + std::string(message) + "\n";
  // One write per line keeps lines of concurrent writers whole.
  std::string_view rest = line;
  while (!rest.empty()) {
    // write may take fewer bytes than offered, so the loop sends what is left; an error drops the
    // rest.
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace tessera::compression
