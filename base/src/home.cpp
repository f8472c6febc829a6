/*
 * Finds the home folder in the environment first and in the password database second.
 */
#include "base/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessera::base {

std::string UserHomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    // `pw_dir` points into `buffer`, so it is copied into the returned string.
    return found->pw_dir;
  }
  return "";
}

}  // namespace tessera::base
