// A fresh directory under /tmp for one test, removed with its contents.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "support/FileBytes.h"

namespace veltar::testing {

class TempDir {
 public:
  TempDir() {
    // Each name the same length: a sample BBS names its areas by an
    // absolute path only when it fits SUBBOARD.SL2's field, so a name of
    // varying length would change what a test's BBS holds from run to run.
    std::random_device random;
    char name[40];
    std::snprintf(name, sizeof name, "veltar-test-%010u-%010u",
                  static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Only builds the path; nothing is created.
  std::string File(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace veltar::testing
