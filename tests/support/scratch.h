#pragma once
// Scratch space for tests: a fresh folder of their own, removed afterwards,
// and an environment variable set for a scope.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessera::testing {

// A fresh folder "tessera-<name>-XXXXXX" under the system's temporary folder,
// readable by other users (a service under test may run as another user),
// removed with everything in it when the value is destroyed, even where a
// test took away its write or search permissions.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tessera-" + std::string(name) + "-XXXXXX"))
            .string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::permissions(path_, kSharedFolder);
  }
  ~ScratchFolder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto entry = fs::recursive_directory_iterator(path_, ignored);
         entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
      if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
        fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  static constexpr auto kSharedFolder =
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
      std::filesystem::perms::others_exec;

  std::filesystem::path path_;
};

// Sets an environment variable while it lives; then restores the old value,
// or unsets the variable when it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace tessera::testing
