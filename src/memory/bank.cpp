#include "memory/bank.h"

namespace tessera::memory {
namespace {

constexpr const char* kGlobalPreferences[] = {
    "Always use structured logging",
    "Prefer early returns over nested if-statements",
};

}  // namespace

std::vector<std::string> Bank::GetGlobalPreferences() const {
  return {std::begin(kGlobalPreferences), std::end(kGlobalPreferences)};
}

}  // namespace tessera::memory
