/*
 * Writes a sample BBS into a folder, after checks that themselves write nothing: the folder must
 * be absent or hold nothing, and without a drive its path must fit the configuration's field. The
 * options then fill in a SampleBbs, its Write makes the files, and the lines to `out` say where
 * they are and how to run there. A refusal returns kProblemsFoundExit, a failed Write
 * kUnreadableExit.
 */
#include "tool/Sample.h"

#include <stdexcept>
#include <vector>

#include "dos/ErrorText.h"
#include "sample/SampleBbs.h"
#include "tool/Commands.h"

namespace veltar::tool {

namespace {

// Whether the folder as listed holds anything, or where no folder has its
// name, a file in its place does.
bool HoldsAnything(dos::Dos& dos, const std::string& folder,
                   dos::DosError listed,
                   const std::vector<std::string>& names) {
  if (listed == dos::kOk) return !names.empty();
  dos::FoundFile file;
  // Reached when the listing found no folder; a file of that name counts only if it has bytes in
  // it.
  return dos.FindFirst(folder, &file) == dos::kOk && file.size > 0;
}

}  // namespace

int WriteSample(dos::Dos& dos, Output& out, const Reporter& reporter,
                const SampleOptions& options) {
  const std::string text = dos.AbsolutePath(options.folder);
  std::vector<std::string> names;
  const dos::DosError listed = dos.ListFolder(text, &names);
  // A path not found is the new folder that is allowed. After any other failure nobody can tell
  // whether the folder is empty, so it is refused.
  if (listed != dos::kOk && listed != dos::kPathNotFound) {
    reporter.Say(dos::Severity::Error,
                 text + " cannot be looked into (" +
                     dos::FailureText(listed, dos.SystemReason()) +
                     "); a sample is written only into a new or empty folder");
    return kProblemsFoundExit;
  }
  if (HoldsAnything(dos, text, listed, names)) {
    reporter.Say(dos::Severity::Error,
                 text +
                     " is not empty; a sample is written only into a new or "
                     "empty folder");
    return kProblemsFoundExit;
  }
  // The path and its closing backslash must fit what the sample writes.
  if (!options.drive && text.size() + 1 > sample::kDataDirectoryLength) {
    // The limit named is one less than the field because the closing backslash takes a place: were
    // the field 40 long, a path of 39 would pass and one of 40 be refused.
    reporter.Say(dos::Severity::Error,
                 "the path " + text + " is longer than CONFIG.SL2 holds (" +
                     std::to_string(sample::kDataDirectoryLength - 1) +
                     " characters); use a shorter one or --drive");
    return kProblemsFoundExit;
  }

  sample::SampleBbs bbs = options.drive
                              ? sample::EmulatorSample(text, *options.drive)
                              : sample::StandardSample(text);
  bbs.nodeCount = options.nodes;
  // The chain and dueUsers options count only together with users; without it they are ignored.
  if (options.users) {
    bbs.largeUsers =
        sample::LargeUsers{*options.users, options.chain, options.dueUsers, 7};
  }
  if (const dos::Status written = bbs.Write(dos); !written) {
    reporter.Say(dos::Severity::Error, written.Line());
    return kUnreadableExit;
  }
  // The folder as this system writes it (backslashes on Windows).
  const std::string written = dos.AbsolutePath(bbs.folder());
  out.Line("Sample BBS written to " + written);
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
    out.Line("Run in " + written + " (where VELTAR.CFG is) with");
    // With drive C and the folder /tmp/bbs this prints VELTAR_DRIVE_C=/tmp/bbs: the folder that
    // stands for the drive's root, not the BBS folder below it.
    out.Line("VELTAR_DRIVE_" + drive + "=" + text);
  }
  return 0;
}

}  // namespace veltar::tool
