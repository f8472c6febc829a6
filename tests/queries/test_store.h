#pragma once
// A fresh database in a private temporary folder per test, with HOME pointed
// into that folder so the API-key cipher never touches the real home.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/store.h"

namespace tessera::db {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tessera-queries-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "home");
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    db_path_ = (folder_ / "tessera.db").string();
    auto store = Connect(db_path_);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }
  void TearDown() override {
    if (store_) (void)store_->Close();
    store_.reset();
    ::setenv("HOME", saved_home_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }

  int64_t Count(const std::string& sql) {
    auto count = store_->QueryRow<int64_t>(sql, ReadSingleColumn<int64_t>);
    EXPECT_TRUE(count) << sql << ": " << count.error().message;
    return count ? *count : -1;
  }

  std::filesystem::path folder_;
  std::string db_path_;
  std::string saved_home_;
  std::unique_ptr<Store> store_;
};

}  // namespace tessera::db
