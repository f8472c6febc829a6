#pragma once
// The user's home folder, the one piece of the environment the service reads.

#include <string>

namespace tessera::base {

// $HOME when it is set and not empty, otherwise the password database's entry
// for the current user. Empty when neither gives one.
[[nodiscard]] std::string UserHomeFolder();

}  // namespace tessera::base
