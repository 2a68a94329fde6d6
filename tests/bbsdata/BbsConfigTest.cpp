/*
 * Checks how the BBS configuration and the node file are found, validated and loaded, against a
 * simulated DOS that holds the files, the environment and the console in memory. MakeConfig and
 * MakeNodes build byte images, the tests place them with PutFile, and LoadBbsConfig reads them
 * through a RecordLayer that shares one SimDos and one Multitasker with BbsFiles. Results are
 * judged by the return value, the halt code and console line, the file bytes afterwards, and the
 * number of handles left open. Tests that load repeatedly in one fixture call CloseBbsFiles
 * between rounds, so that the handles of one round do not count in the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "dos/Halt.h"
#include "dos/Multitasker.h"
#include "simdos/SimDos.h"
#include "support/ExpectHalt.h"

namespace veltar::bbsdata {
namespace {

using Image = std::vector<std::uint8_t>;

// A wrong file size and a version below 200 both end in this one line, so the tests tell the two
// apart by whether the file was opened.
constexpr const char* kMismatch =
    "Version mismatch -- Please run CONFIG program\n";

// What a test may vary in CONFIG.SL2. The defaults load without complaint, so a case names just
// the field it is about: version 210 passes the check, and a nodeCount of 1 leaves locking off.
struct ConfigFields {
  std::int16_t nodeNumber = 1;
  std::int16_t nodeCount = 1;
  std::int16_t version = 210;
  std::string dataDirectory = "C:\\DATA\\";
  std::uint8_t delayMethod = 0;
};

// A CONFIG.SL2 whose unused bytes are 3C, so a field read from the wrong
// place shows.
Image MakeConfig(const ConfigFields& fields,
                 std::size_t size = kBbsConfigSize) {
  // The size is a parameter so that a test can make the image a byte too short or too long. The
  // fields all lie at fixed offsets below 817, so such an image still holds them intact and
  // differs in length alone.
  Image image(size, 0x3C);
  // The cast keeps the bit pattern of negative numbers: -1 is stored as FFFF and must come back as
  // -1 when read as a signed field.
  PutU16(image, 57, static_cast<std::uint16_t>(fields.nodeNumber));
  PutU16(image, 59, static_cast<std::uint16_t>(fields.nodeCount));
  PutU16(image, 61, static_cast<std::uint16_t>(fields.version));
  PutCounted(image, 155, 66, fields.dataDirectory);
  PutU8(image, 816, fields.delayMethod);
  return image;
}

// `records` node records, record i filled with `base` + i, then `extra`
// bytes of a partial record.
Image MakeNodes(int records, std::uint8_t base, std::size_t extra = 0) {
  // The fill byte tells which record was read and from which file: with base 0x40, record 1 is
  // full of 0x41, with base 0x60 of 0x61. The tail of 0x99 would show if a partial record survived
  // the padding.
  Image image;
  for (int i = 0; i < records; ++i) {
    image.insert(image.end(), kNodeRecordSize,
                 static_cast<std::uint8_t>(base + i));
  }
  image.insert(image.end(), extra, 0x99);
  return image;
}

// Gives each test its own simulated machine with nothing loaded. The base class is written with a
// leading :: because inside veltar the plain name testing means veltar::testing.
class Bbs : public ::testing::Test {
 protected:
  Bbs()
      : multitasker(dos),
        records(dos, multitasker),
        bbs(records, multitasker) {}

  // Runs f, expecting a halt with the code; returns the console.
  template <typename F>
  std::string ExpectHalt(int code, F f) {
    // The qualification is needed: this member hides the free function of the same name, and an
    // unqualified call would look no further than the class.
    return testing::ExpectHalt(dos, code, f);
  }

  // The order of these members matters. They are constructed from top to bottom, and each later
  // one is handed the earlier ones, so dos must come first and bbs last.
  dos::SimDos dos;
  dos::Multitasker multitasker;
  RecordLayer records;
  BbsFiles bbs;
};

TEST(EnsureTrailingBackslash, AddsASeparatorOnlyWhereNoneEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An empty path stays empty, since a lone backslash would turn the current directory into the
  // root. "C:" stays too, as "C:\" would name the drive's root instead of its current directory. A
  // forward slash counts as a separator.
  for (const Case& c : {Case{"", ""}, Case{"C:\\BBS\\", "C:\\BBS\\"},
                        Case{"C:", "C:"}, Case{"C:\\BBS", "C:\\BBS\\"},
                        Case{"/srv/bbs/", "/srv/bbs/"}, Case{"BBS", "BBS\\"}}) {
    std::string text = c.in;
    EnsureTrailingBackslash(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(BbsSearch, CurrentDirectoryFirstThenSlbbs) {
  // Three characters for the drive and 57 letters make 60. With "XYZ" appended the variable has
  // 63, and the expected directory shows that the cut to 60 comes before the backslash is added.
  const std::string longDir = "C:\\" + std::string(57, 'L');  // 60 characters
  struct Case {
    const char* name;
    bool inCurrent;
    bool currentHidden;
    std::optional<std::string> slbbs;
    std::string slbbsConfigDir;  // where the other CONFIG.SL2 lies, or ""
    bool found;
    std::string directory;
  };
  // An empty directory with found true means the current directory. In the last case the search
  // fails, yet the directory tried last stays set, so the return value decides and not
  // bbsDirectory().
  const std::vector<Case> cases = {
      {"current wins", true, false, "C:\\BBS", "C:\\BBS\\", true, ""},
      {"slbbs, no separator", false, false, "C:\\BBS", "C:\\BBS\\", true,
       "C:\\BBS\\"},
      {"slbbs with separator", false, false, "C:\\BBS\\", "C:\\BBS\\", true,
       "C:\\BBS\\"},
      {"hidden in current", true, true, "C:\\BBS", "C:\\BBS\\", true,
       "C:\\BBS\\"},
      {"slbbs cut to 60", false, false, longDir + "XYZ", longDir + "\\", true,
       longDir + "\\"},
      {"slbbs unset", false, false, std::nullopt, "C:\\BBS\\", false, ""},
      {"slbbs empty", false, false, "", "C:\\BBS\\", false, ""},
      {"nowhere", false, false, "C:\\BBS", "", false, "C:\\BBS\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::SimDos dos;
    dos::Multitasker multitasker(dos);
    RecordLayer records(dos, multitasker);
    BbsFiles bbs(records, multitasker);
    if (c.inCurrent) {
      // The two files differ in their node number, 1 here and 2 in the SLBBS directory, so the
      // loaded number proves which file was read.
      dos.PutFile("CONFIG.SL2", MakeConfig({.nodeNumber = 1}));
      dos.SetHidden("CONFIG.SL2", c.currentHidden);
    }
    if (!c.slbbsConfigDir.empty()) {
      dos.PutFile(c.slbbsConfigDir + "CONFIG.SL2",
                  MakeConfig({.nodeNumber = 2}));
    }
    if (c.slbbs) dos.SetEnvironment("SLBBS", *c.slbbs);

    EXPECT_EQ(static_cast<bool>(bbs.LoadBbsConfig(Config)), c.found);
    EXPECT_EQ(bbs.bbsDirectory(), c.directory);
    EXPECT_EQ(dos.console(), "");
    // A successful load keeps CONFIG.SL2 open, and a failed search leaves no handle behind.
    EXPECT_EQ(dos.openHandleCount(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(bbs.config().nodeNumber(), c.directory.empty() ? 1 : 2);
    }
  }
}

TEST_F(Bbs, WrongSizeIsAMismatchBeforeTheOpen) {
  for (std::size_t size : {kBbsConfigSize - 1, kBbsConfigSize + 1}) {
    dos.PutFile("CONFIG.SL2", MakeConfig({}, size));
    // The count is taken after PutFile and compared after the halt. If it is unchanged, the size
    // was judged without opening the file.
    int opens = dos.openCalls();
    EXPECT_EQ(ExpectHalt(1, [&] { (void)bbs.LoadBbsConfig(Config | Nodes); }),
              kMismatch);
    EXPECT_EQ(dos.openCalls(), opens);
  }
}

TEST_F(Bbs, OldConfigVersionIsAMismatch) {
  // A good node file is in place, so the version is the sole reason for the halt. The same setup
  // then loads with version 200, the lowest one shown to be accepted.
  dos.PutFile("C:\\DATA\\NODES.SL2", MakeNodes(2, 0x40));
  dos.PutFile("CONFIG.SL2", MakeConfig({.version = 199}));
  EXPECT_EQ(ExpectHalt(1, [&] { (void)bbs.LoadBbsConfig(Config | Nodes); }),
            kMismatch);
  EXPECT_EQ(dos.openHandleCount(), 0u);

  dos.PutFile("CONFIG.SL2", MakeConfig({.version = 200}));
  EXPECT_TRUE(bbs.LoadBbsConfig(Config | Nodes));
  EXPECT_EQ(bbs.config().configVersion(), 200);
}

TEST_F(Bbs, NodeCountSwitchesLockingAndDelayMethodIsTakenOver) {
  struct Case {
    std::int16_t nodeCount;
    bool multinode;
  };
  for (const Case& c : {Case{1, false}, Case{2, true}, Case{0, false},
                        Case{-3, false}, Case{250, true}}) {
    SCOPED_TRACE(c.nodeCount);
    dos.PutFile("CONFIG.SL2",
                MakeConfig({.nodeCount = c.nodeCount, .delayMethod = 2}));
    // Both settings start out different from what the file asks for, so the checks below fail if
    // the load leaves them alone.
    records.SetMultinode(!c.multinode);
    multitasker.SetDelayMethod(0);
    ASSERT_TRUE(bbs.LoadBbsConfig(Config));
    EXPECT_EQ(records.isMultinode(), c.multinode);
    EXPECT_EQ(multitasker.delayMethod(), 2);
    bbs.CloseBbsFiles();
  }
}

// Record 0 exists besides the nodes' own records, so the file must hold nodeCount + 1 records.
// With 2 records and nodeCount 4, records 2, 3 and 4 are added in three writes, giving 5 * 128
// bytes. A file already that long is left as it is.
TEST_F(Bbs, NodeFileIsPaddedToTheNodeCount) {
  struct Case {
    int records;
    std::size_t extra;
    std::int16_t nodeCount;
    std::int16_t nodeNumber;
    std::size_t size;  // afterwards
  };
  for (const Case& c : {Case{2, 0, 4, 1, 5 * 128}, Case{6, 0, 4, 3, 6 * 128},
                        Case{2, 44, 4, 4, 5 * 128}, Case{4, 0, 4, 2, 5 * 128},
                        Case{5, 0, 4, 4, 5 * 128}, Case{0, 0, 1, 0, 2 * 128}}) {
    SCOPED_TRACE(std::to_string(c.records) + " records + " +
                 std::to_string(c.extra) + ", nodeCount " +
                 std::to_string(c.nodeCount));
    const Image before = MakeNodes(c.records, 0x40, c.extra);
    dos.PutFile("C:\\DATA\\NODES.SL2", before);
    dos.PutFile("CONFIG.SL2", MakeConfig({.nodeNumber = c.nodeNumber,
                                          .nodeCount = c.nodeCount}));
    int writes = dos.writeCalls();
    ASSERT_TRUE(bbs.LoadBbsConfig(Config | Nodes));

    // Built from whole records without the extra bytes: in the case with 44 of them, padding
    // starts at byte 256 and overwrites the partial record with zeros.
    Image expected = MakeNodes(c.records, 0x40);
    expected.resize(std::max(c.size, before.size()), 0);
    if (c.size <= before.size()) expected = before;  // nothing written
    EXPECT_EQ(dos.FileBytes("C:\\DATA\\NODES.SL2"), expected);
    EXPECT_EQ(dos.writeCalls() - writes,
              c.records > c.nodeCount ? 0 : c.nodeCount - c.records + 1);
    // The record is found at nodeNumber * 128 without subtracting one. Where nodeNumber is 4 and
    // the file had two records, the record read is one the padding has just written, all zeros.
    const std::array<std::uint8_t, kNodeRecordSize> record = bbs.nodeRecord();
    EXPECT_TRUE(std::equal(record.begin(), record.end(),
                           expected.begin() + c.nodeNumber * 128));
    bbs.CloseBbsFiles();
    EXPECT_EQ(dos.openHandleCount(), 0u);
  }
}

TEST_F(Bbs, NodeFileInDataDirectoryThenBbsDirectory) {
  struct Case {
    const char* name;
    bool inData;
    bool inBbs;
    int firstByte;  // of the node record read; -1: load fails
  };
  for (const Case& c :
       {Case{"data only", true, false, 0x41},
        Case{"bbs only", false, true, 0x61}, Case{"both", true, true, 0x41},
        Case{"neither", false, false, -1}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a machine without the files of the case before, so the fixture's own objects
    // are not used here.
    dos::SimDos sim;
    dos::Multitasker tasks(sim);
    RecordLayer layer(sim, tasks);
    BbsFiles files(layer, tasks);
    sim.SetEnvironment("SLBBS", "D:\\SL");
    sim.PutFile("D:\\SL\\CONFIG.SL2", MakeConfig({.nodeNumber = 1}));
    if (c.inData) sim.PutFile("C:\\DATA\\NODES.SL2", MakeNodes(2, 0x40));
    if (c.inBbs) sim.PutFile("D:\\SL\\NODES.SL2", MakeNodes(2, 0x60));
    EXPECT_EQ(static_cast<bool>(files.LoadBbsConfig(Config | Nodes)),
              c.firstByte >= 0);
    EXPECT_EQ(sim.console(), "");
    if (c.firstByte >= 0) {
      EXPECT_EQ(files.nodeRecord()[0], c.firstByte);
      EXPECT_EQ(sim.openHandleCount(), 2u);
    } else {
      EXPECT_EQ(sim.openHandleCount(), 0u);  // CONFIG.SL2 closed again
    }
  }
}

TEST_F(Bbs, NodeFileFromTheCurrentDirectory) {
  dos.PutFile("CONFIG.SL2", MakeConfig({.nodeNumber = 1}));
  dos.PutFile("NODES.SL2", MakeNodes(2, 0x50));
  ASSERT_TRUE(bbs.LoadBbsConfig(Config | Nodes));
  EXPECT_EQ(bbs.nodeRecord()[0], 0x51);
}

TEST_F(Bbs, NodeNumberOutsideTheFileEndsTheRun) {
  struct Case {
    std::int16_t nodeNumber;
    const char* line;
  };
  for (const Case& c :
       {Case{5, "READ Error 100 on file C:\\DATA\\NODES.SL2\n"},
        Case{-1, "READ Error 25 on file C:\\DATA\\NODES.SL2\n"}}) {
    SCOPED_TRACE(c.nodeNumber);
    dos.PutFile("C:\\DATA\\NODES.SL2", MakeNodes(1, 0x40));
    dos.PutFile("CONFIG.SL2",
                MakeConfig({.nodeNumber = c.nodeNumber, .nodeCount = 2}));
    EXPECT_EQ(ExpectHalt(2, [&] { (void)bbs.LoadBbsConfig(Config | Nodes); }),
              c.line);
    // Padding comes before the read: one record has grown to nodeCount + 1 = 3 although the run
    // then halts. Record 5 lies beyond those three, and record -1 before the start.
    EXPECT_EQ(dos.FileBytes("C:\\DATA\\NODES.SL2").size(), 3 * 128u);
    bbs.CloseBbsFiles();
  }
}

TEST_F(Bbs, FailuresOnTheConfigFile) {
  dos.PutFile("CONFIG.SL2", MakeConfig({}));
  dos.PutFile("C:\\DATA\\NODES.SL2", MakeNodes(2, 0x40));

  // A file that exists but cannot be opened gives a quiet false, just like a missing one; it is
  // neither a halt nor a console line.
  dos.FailOpens("CONFIG.SL2", dos::kAccessDenied, 1);
  EXPECT_FALSE(bbs.LoadBbsConfig(Config | Nodes));
  EXPECT_EQ(dos.console(), "");
  EXPECT_EQ(dos.openHandleCount(), 0u);

  // CONFIG.SL2 is read once, outside the record layer: a failed or short
  // read is the run-error stop with its code, with no retry and no READ line.
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::uint16_t number;
  };
  const Case cases[] = {
      {"read fault", [&] { dos.FailReads(dos::kReadFault, 1); }, 30},
      {"short read", [&] { dos.ShortReads(1); }, 100},
      {"locked", [&] { dos.FailReads(dos::kLockViolation, 1); }, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos.ClearConsole();
    c.fault();
    // Caught by hand because ExpectHalt looks for a halt with an exit code, while here the stop
    // must carry a run error. The ASSERT leaves the test before runError is dereferenced if it is
    // not set.
    try {
      (void)bbs.LoadBbsConfig(Config | Nodes);
      ADD_FAILURE() << "no stop";
    } catch (const dos::Stop& stop) {
      ASSERT_TRUE(stop.runError) << "a halt, not a run-error stop";
      EXPECT_EQ(stop.runError->number, c.number);
    }
    EXPECT_EQ(dos.console(), "");
    bbs.CloseBbsFiles();
  }
}

TEST_F(Bbs, LoadsOnlyWhatTheSetAsks) {
  dos.PutFile("CONFIG.SL2", MakeConfig({.nodeNumber = 1}));
  dos.PutFile("C:\\DATA\\NODES.SL2", MakeNodes(2, 0x40));
  ASSERT_TRUE(bbs.LoadBbsConfig(Config));
  EXPECT_EQ(dos.openHandleCount(), 1u);
  EXPECT_EQ(bbs.config().dataDirectory(), "C:\\DATA\\");
  // Loading the node file alone relies on the configuration read before: it supplies the data
  // directory and the node number 1 that selects the record. CONFIG.SL2 stays open beside it,
  // which makes two handles.
  ASSERT_TRUE(bbs.LoadBbsConfig(Nodes));
  EXPECT_EQ(dos.openHandleCount(), 2u);
  EXPECT_EQ(bbs.nodeRecord()[0], 0x41);
  // Loading again replaces the open files rather than leaking them.
  ASSERT_TRUE(bbs.LoadBbsConfig(Config | Nodes));
  EXPECT_EQ(dos.openHandleCount(), 2u);
  bbs.CloseBbsFiles();
  // The second call checks that closing with nothing open does no harm.
  bbs.CloseBbsFiles();
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

}  // namespace
}  // namespace veltar::bbsdata
