// The tests' names for the sample-BBS writer, which lives in src/sample/ so
// that veltar-bbs ships it too; it builds its records and links apart from
// the program's code, through the same format headers.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "dos/SystemDos.h"
#include "sample/SampleBbs.h"

namespace veltar::testing {

// A sample BBS in a folder of this system: Write() writes it there through
// the system's Dos; Write(dos) into any Dos, the simulated one too.
class BbsFixture : public sample::SampleBbs {
 public:
  explicit BbsFixture(std::string folder) : SampleBbs(std::move(folder)) {}
  // Not explicit: BbsFixture f = sample::StandardSample(folder).
  BbsFixture(SampleBbs bbs) : SampleBbs(std::move(bbs)) {}

  // A fixture that cannot be written ends the test (gtest reports the
  // exception with its words).
  void Write(dos::Dos& dos) const {
    if (const dos::Status written = SampleBbs::Write(dos); !written) {
      throw std::runtime_error(written.Line());
    }
  }
  void Write() const {
    const std::unique_ptr<dos::Dos> dos = dos::MakeSystemDos();
    Write(*dos);
  }
};

using FixtureDate = sample::SampleDate;
using FixtureUser = sample::SampleUser;
using FixtureMessage = sample::SampleMessage;
using FixtureArea = sample::SampleArea;
using sample::ByteVector;
using sample::Filler;
using sample::LoadCounted;
using sample::LoadU16;
using sample::LoadU32;
using sample::NamedArea;
using sample::StoreCounted;
using sample::StoreU16;
using sample::StoreU32;

}  // namespace veltar::testing
