#include "run/RootWrites.h"

#include <set>

namespace veltar::run {

namespace {

// Why root must not write the place, or empty when root alone may change it.
std::string WhyNot(const dos::FileWriters& writers, std::string_view command) {
  const std::string cmd(command);
  if (writers.owner.id != dos::kSuperuserId) {
    if (writers.owner.name.empty()) {
      return "belongs to the user with id " + std::to_string(writers.owner.id) +
             ", who could put a link or a file there for root to write "
             "through; run " +
             cmd + " as that user";
    }
    return "belongs to " + writers.owner.name +
           ", who could put a link or a file there for root to write "
           "through; run " +
           cmd + " as that user (runuser -u " + writers.owner.name + " -- " +
           cmd + ")";
  }
  std::string who;
  std::string bits;
  if (writers.groupMayWrite) {
    who = "the group " + writers.group;
    bits = "g-w";
  }
  if (writers.othersMayWrite) {
    who = who.empty() ? "everyone" : who + " and everyone";
    bits = bits.empty() ? "o-w" : "go-w";
  }
  if (who.empty()) return {};
  std::string line = "can be written by " + who +
                     ", who could put a link or a file there for root to "
                     "write through; make it root's alone (chmod " +
                     bits + " " + writers.path + ")";
  // The group's users are the BBS's, unless it is root's own.
  if (writers.groupMayWrite && writers.group != "root") {
    line += " or run " + cmd + " as a user of the group " + writers.group;
  }
  return line;
}

}  // namespace

std::string FolderOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  if (cut == std::string_view::npos) return ".";
  return std::string(path.substr(0, cut + 1));
}

std::string RootMayNotWrite(dos::Dos& dos,
                            const std::vector<std::string>& files,
                            std::string_view command) {
  if (dos.EffectiveUserId() != dos::kSuperuserId) return {};
  std::set<std::string> seen;
  for (const std::string& file : files) {
    for (const bool folder : {true, false}) {
      dos::FileWriters writers;
      // What is not there is made by the run in a folder looked at; a link
      // refused is the open's to name.
      if (dos.WhoMayWrite(folder ? FolderOf(file) : file, &writers) !=
          dos::kOk) {
        continue;
      }
      if (!seen.insert(writers.path).second) continue;
      const std::string why = WhyNot(writers, command);
      if (why.empty()) continue;
      return "not run as root: " + writers.path +
             (folder ? " (the folder of " + file + ")" : "") + " " + why;
    }
  }
  return {};
}

}  // namespace veltar::run
