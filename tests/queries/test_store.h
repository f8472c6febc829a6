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
#include "scratch.h"

namespace tessera::db {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "home");
    auto store = Connect(db_path_);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }
  void TearDown() override {
    if (store_) (void)store_->Close();
    store_.reset();
  }

  int64_t Count(const std::string& sql) {
    auto count = store_->QueryRow<int64_t>(sql, ReadSingleColumn<int64_t>);
    EXPECT_TRUE(count) << sql << ": " << count.error().message;
    return count ? *count : -1;
  }

  tessera::testing::ScratchFolder scratch_{"queries"};
  std::filesystem::path folder_ = scratch_.Path();
  tessera::testing::ScopedEnv home_{"HOME", (folder_ / "home").string()};
  std::string db_path_ = (folder_ / "tessera.db").string();
  std::unique_ptr<Store> store_;
};

}  // namespace tessera::db
