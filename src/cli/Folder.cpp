/*
 * Changes the current folder and turns a failure into one line, with its own wording for a path
 * not found.
 */
#include "cli/Folder.h"

#include "dos/ErrorText.h"

namespace veltar::cli {

std::string EnterFolder(dos::Dos& dos, const std::string& folder) {
  const dos::DosError error = dos.ChangeFolder(folder);
  if (error == dos::kOk) return "";
  return "-C " + folder + ": " +
         (error == dos::kPathNotFound
              ? std::string("no such folder")
              : dos::FailureText(error, dos.SystemReason()));
}

}  // namespace veltar::cli
