// The tests' names for the sample-BBS writer, which lives in src/sample/ so
// that veltar-bbs ships it too; it stays independent of the program's code.
#pragma once

#include "sample/SampleBbs.h"

namespace veltar::testing {

using BbsFixture = sample::SampleBbs;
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
