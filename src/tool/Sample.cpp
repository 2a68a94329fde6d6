/*
 * Checks the target folder, configures a sample BBS object, has it write itself and then prints
 * where things landed and how to run on them. WriteSample settles the host path first, since the
 * emptiness test, the length limit and the printed lines all use that one text. Both refusals come
 * before Write, so a refused call leaves the disk untouched. Errors go to the error stream and the
 * report to the Output, and the return value is the exit code.
 */
#include "tool/Sample.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sample/SampleBbs.h"
#include "tool/Commands.h"

namespace veltar::tool {

namespace {

// CONFIG.SL2 holds the data directory in a field of 79 characters.
constexpr std::size_t kDataDirectoryLimit = 79;

// A folder as the system writes it (backslashes on Windows).
std::string Shown(const std::string& folder) {
  return std::filesystem::path(folder).make_preferred().string();
}

}  // namespace

int WriteSample(Output& out, std::ostream& err, const SampleOptions& options) {
  namespace fs = std::filesystem;
  // Passing an error code picks the filesystem calls that report failure instead of throwing.
  std::error_code error;
  const fs::path folder =
      fs::absolute(options.folder, error).lexically_normal();
  // Normalising "/tmp/a/./" leaves "/tmp/a/", which the loop cuts to "/tmp/a"; a lone "/" stays
  // because of the size test.
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // is_empty answers false when it fails, so an existing folder that cannot be read is refused
  // too.
  if (fs::exists(folder, error) && !fs::is_empty(folder, error)) {
    err << "veltar-bbs: " << text
        << " is not empty; a sample is written only into a new or empty "
           "folder\n";
    return kProblemsFoundExit;
  }
  // The 1 is for the closing separator: 78 characters give 79 and pass, 79 give 80 and are
  // refused. With a drive the host path's length is not checked.
  if (!options.drive && text.size() + 1 > kDataDirectoryLimit) {
    err << "veltar-bbs: the path " << text << " is longer than CONFIG.SL2 "
        << "holds (" << kDataDirectoryLimit - 1
        << " characters); use a shorter one or --drive\n";
    return kProblemsFoundExit;
  }

  sample::SampleBbs bbs = options.drive
                              ? sample::EmulatorSample(text, *options.drive)
                              : sample::StandardSample(text);
  bbs.nodeCount = options.nodes;
  // chain and dueUsers take effect only together with users.
  if (options.users) {
    bbs.largeUsers =
        sample::LargeUsers{*options.users, options.chain, options.dueUsers, 7};
  }
  try {
    bbs.Write();
  } catch (const std::exception& e) {
    err << "veltar-bbs: " << e.what() << "\n";
    return kUnreadableExit;
  }
  out.Line("Sample BBS written to " + Shown(bbs.folder()));
  if (options.nodes > 1) {
    out.Line(std::to_string(options.nodes) +
             " nodes: runs on it lock the files as a node does");
  }
  if (options.drive) {
    const std::string drive(1, *options.drive);
    std::string areas;
    for (const sample::SampleArea& area : bbs.areas) {
      areas += (areas.empty() ? "" : ", ") + bbs.AreaPath(area);
    }
    out.Line("Drive " + drive + ": is " + text + "; the BBS is " + drive +
             ":\\" + bbs.driveFolder + "\\");
    out.Line("Data files in " + bbs.DataDirectory() + "; areas in " + areas);
    // The setting last, for a script to take.
    out.Line("Run in " + Shown(bbs.folder()) + " (where VELTAR.CFG is) with");
    out.Line("VELTAR_DRIVE_" + drive + "=" + text);
  }
  return 0;
}

}  // namespace veltar::tool
