// A sample BBS in a fresh folder of its own: the prologue of the tests that
// run the programs on one, as a struct for a test that wants one a case and
// as a gtest fixture for a suite that wants one a test; and a sample BBS
// written once and put into each simulated DOS.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace veltar::testing {

// A folder and the sample BBS that goes in it; nothing is written until
// f.Write().
struct BbsFolder {
  TempDir dir;
  BbsFixture f{dir.path().string()};
  const std::string folder = dir.path().string();

  // The files of an area without extension, e.g. folder/MAIL.
  std::string Base(std::size_t area = 0) const {
    return f.AreaBase(f.areas.at(area));
  }
};

// The same for every test of a suite: `class SuiteTest : public
// BbsFolderTest {};` keeps the suite's name.
class BbsFolderTest : public ::testing::Test, public BbsFolder {};

// A sample BBS described, written into a folder of this system once and
// changed there (`damage`, through its paths), kept as its files' images;
// Put() gives each simulated DOS the same files, with the BBS folder current
// and the clock at 2026-12-22 08:00.
class BbsImage {
 public:
  explicit BbsImage(const std::function<void(BbsFixture&)>& describe,
                    const std::function<void(const BbsFixture&)>& damage = {})
      : f_(dir_.path().string()) {
    describe(f_);
    f_.Write();
    if (damage) damage(f_);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      files_[entry.path().string()] = ReadBytes(entry.path().string());
    }
  }

  void Put(dos::SimDos& dos) const {
    for (const auto& [path, bytes] : files_) dos.PutFile(path, bytes);
    dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
    ASSERT_EQ(dos.ChangeFolder(f_.folder()), dos::kOk);
  }
  const BbsFixture& fixture() const { return f_; }
  // A file as written and damaged.
  const ByteVector& Written(const std::string& path) const {
    return files_.at(path);
  }
  // The first area's files without extension.
  std::string Mail() const { return f_.AreaBase(f_.areas.front()); }

 private:
  TempDir dir_;
  BbsFixture f_;
  std::map<std::string, ByteVector> files_;
};

}  // namespace veltar::testing
