// A night that ends in a failure says what the system said and counts what
// it did: the file and the system's reason on standard error beside the
// host's own line, the summary's counts as far as the night came, and a
// night whose end the journal could not record does not end with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dos/Errors.h"
#include "run/Driver.h"
#include "run/Notices.h"
#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/FakeTime.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

// ANN is warned (1 day), CAROL expires on 22 December 2026.
void Describe(BbsFixture& f) {
  f.users = {
      {"ANN", {126, 12, 23}}, {"BOB", {127, 3, 1}}, {"CAROL", {126, 12, 22}}};
  f.areas.front().members = {"ANN", "SYSOP NAME"};
}

// The simulated DOS holding the fixture's folder, the run's files under
// their full names and the ones the run opens by bare name under those.
struct SimBbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};
  explicit SimBbs(dos::SimDos& dos) {
    Describe(f);
    f.Write();
    dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const ByteVector bytes = ReadBytes(entry.path().string());
      dos.PutFile(entry.path().string(), bytes);
      dos.PutFile(entry.path().filename().string(), bytes);
    }
  }
};

// The report's writes fail with the disk's reason; everything else goes.
class FullReportDos : public dos::SimDos {
 public:
  dos::DosError CreateNew(std::string_view path, dos::Handle* handle) override {
    const dos::DosError code = SimDos::CreateNew(path, handle);
    if (code == dos::kOk && path == run::kReportNewFile) report_ = *handle;
    return code;
  }
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    if (handle == report_) FailWrites(dos::kWriteFault, 1, "quota exceeded");
    return SimDos::Write(handle, position, buffer, count, transferred);
  }

 private:
  dos::Handle report_ = dos::kNoHandle;
};

// The notice went into MAIL before its report line failed: the summary
// counts it, and the file line says why the report could not be written.
TEST(FailureReasonsTest, AReportThatFailsAfterAPostCountsThePost) {
  FullReportDos dos;
  SimBbs bbs(dos);
  run::RunSummary summary;
  const int code = run::RunExpiry(dos, {1}, {}, &summary);
  dos.EndConsole();
  EXPECT_EQ(code, dos::kWriteFault);
  EXPECT_EQ(summary.exitCode, dos::kWriteFault);
  EXPECT_EQ(summary.notices, 1);
  const MessageBaseReader mail(
      dos.FileBytes(bbs.f.AreaBase(bbs.f.areas.front()) + ".HDR"),
      dos.FileBytes(bbs.f.AreaBase(bbs.f.areas.front()) + ".MSG"),
      dos.FileBytes(bbs.f.AreaBase(bbs.f.areas.front()) + ".MBR"));
  EXPECT_EQ(mail.headers.size(), 1u);
  EXPECT_NE(dos.console().find("Runtime error 029 at "), std::string::npos)
      << dos.console();
  EXPECT_NE(dos.diagnostics().find(
                "veltar: VELTAR.RPT.NEW: write fault: quota exceeded "
                "(VELTAR.RPT.NEW)"),
            std::string::npos)
      << dos.diagnostics();
}

// The night's work is done, but the journal does not say so: the next run
// resumes the night, as after a night done in part.
TEST(FailureReasonsTest, AJournalEndNotWrittenIsNoNightDone) {
  int commits = 0;
  {
    dos::SimDos whole;
    SimBbs bbs(whole);
    ASSERT_EQ(run::RunExpiry(whole, {1}), 0);
    commits = whole.commitCalls();
  }
  dos::SimDos dos;
  SimBbs bbs(dos);
  // The last commit of the night is the end line's.
  dos.FailCommits(dos::kWriteFault, 1, "I/O error", commits - 1);
  run::RunSummary summary;
  const int code = run::RunExpiry(dos, {1}, {}, &summary);
  dos.EndConsole();
  EXPECT_EQ(code, kPartialExit);
  EXPECT_EQ(summary.exitCode, kPartialExit);
  EXPECT_EQ(summary.notices, 1);
  EXPECT_EQ(summary.expiries, 1);
  EXPECT_TRUE(summary.reportMailed);
  EXPECT_NE(dos.diagnostics().find(
                "veltar: VELTAR.JNL: write fault: I/O error (VELTAR.JNL); the "
                "end of the night is not recorded, the next run resumes it"),
            std::string::npos)
      << dos.diagnostics();
  EXPECT_EQ(dos.commitCalls(), commits);
}

// On a real system: a file the system will not let grow (the file size
// limit, EFBIG). The host's line stays as it was; standard error names the
// file and the system's reason; the summary counts what went in before.
TEST(FailureReasonsTest, AWriteTheSystemRefusesIsNamedWithItsReason) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.areas.front().spareHdrRecords = 0;
  f.Write();
  std::uintmax_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    largest = std::max(largest, entry.file_size());
  }
  // Room for every file as it is and the journal's lines, none for a
  // growth of MAIL.HDR by 16 headers of 256 bytes.
  const std::uintmax_t blocks = largest / 512 + 2;
  std::string command =
      "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec";
  const char* asan = getenv("ASAN_OPTIONS");
  for (const std::string& part :
       FakeTimeCommand("@2026-12-22 08:00:00", asan ? asan : "")) {
    command += " '" + part + "'";
  }
  command += " " VELTAR_BINARY;
  const ProgramResult result = RunProgram(
      ProgramRun{"/bin/sh", f.folder(), "", {}, 60, {"-c", command}});
  const std::string hdr = f.AreaBase(f.areas.front()) + ".HDR";
  EXPECT_EQ(result.exitCode, kFileHaltExit) << result.output << result.errors;
  EXPECT_NE(result.output.find("Saving.WRITE Error 101 on file " + hdr + "\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.errors.find("veltar: " + hdr +
                               ": the write failed: disk full (fewer bytes "
                               "written than asked): file too large (" +
                               hdr + ")\n"),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find(": 0 notices, 0 expiries, no report; exit 2"),
            std::string::npos)
      << result.errors;
}

// veltar-bbs repair: a backup the system will not take names the file and
// why, and nothing is changed.
TEST(FailureReasonsTest, ABackupTheSystemRefusesIsNamedWithItsReason) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  FixtureMessage note;
  note.to = "ANN";
  f.areas.front().messages = {note};
  f.Write();
  // The area's message count is wrong: a repair would mend it.
  const std::string hdr = f.AreaBase(f.areas.front()) + ".HDR";
  ByteVector bytes = ReadBytes(hdr);
  StoreU32(bytes, 12 + 83, 999);
  WriteBytes(hdr, bytes);
  // A copy larger than the system lets a file grow.
  const std::uintmax_t blocks = bytes.size() / 512 - 1;
  const ProgramResult result = RunProgram(ProgramRun{
      "/bin/sh",
      f.folder(),
      "",
      {},
      60,
      {"-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec " +
                 VELTAR_BBS_BINARY + " repair MAIL --backup SAVED"}});
  EXPECT_EQ(result.exitCode, kNotStartedExit) << result.errors;
  EXPECT_NE(result.errors.find("SAVED/MAIL.HDR: cannot be written: disk full "
                               "(fewer bytes written than asked): file too "
                               "large"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadBytes(hdr), bytes);
}

// veltar-bbs sample: files the system will not take whole are no sample
// written; the write's failure may show only as the file closes.
TEST(FailureReasonsTest, ASampleTheSystemRefusesIsNotCalledWritten) {
  TempDir dir;
  const ProgramResult result = RunProgram(
      ProgramRun{"/bin/sh",
                 dir.path().string(),
                 "",
                 {},
                 60,
                 {"-c", std::string("trap '' XFSZ; ulimit -f 4; exec ") +
                            VELTAR_BBS_BINARY + " sample BBS"}});
  EXPECT_EQ(result.exitCode, kUnreadableExit) << result.output << result.errors;
  EXPECT_EQ(result.output.find("Sample BBS written"), std::string::npos)
      << result.output;
  EXPECT_NE(result.errors.find("CONFIG.SL2: File too large"), std::string::npos)
      << result.errors;
}

}  // namespace
}  // namespace veltar::testing
