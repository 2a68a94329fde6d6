#include "dos/LinuxPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>

namespace veltar::dos {

namespace {

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.empty() ? "." : path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The entries of a directory whose names equal `name` ignoring ASCII case,
// sorted, so that the choice among several does not depend on the order the
// file system lists them in.
std::vector<std::string> CaselessMatches(const std::string& directory,
                                         std::string_view name) {
  std::vector<std::string> matches;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return matches;
  while (const dirent* entry = readdir(dir)) {
    std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (SameNameIgnoringCase(entryName, name)) {
      matches.emplace_back(entryName);
    }
  }
  closedir(dir);
  std::sort(matches.begin(), matches.end());
  return matches;
}

// What one path component leads to: the path, or why it leads nowhere.
struct Step {
  std::optional<std::string> path;
  std::string ambiguity;  // set when entries differ from the name in case only
};

// "A and B", "A, B and C".
std::string ListOfNames(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

// The entry of `parent` that `name` leads to among those that `fits`: the
// name as written wins; else the one entry that matches ignoring case. When
// several match ignoring case and none as written, DOS would have one file
// where this folder has several, and which of them the nodes use cannot be
// told: the step is refused, naming them.
template <typename Fits>
Step ResolveStep(const std::string& parent, std::string_view name, Fits fits) {
  std::string asWritten = Join(parent, name);
  if (fits(asWritten)) return Step{asWritten, {}};
  std::vector<std::string> candidates;
  for (const auto& match : CaselessMatches(parent, name)) {
    if (fits(Join(parent, match))) candidates.push_back(match);
  }
  if (candidates.empty()) return Step{};
  if (candidates.size() == 1) return Step{Join(parent, candidates.front()), {}};
  std::string folder = parent.empty() ? "." : parent;
  return Step{
      std::nullopt,
      std::string(name) + " in " + folder +
          " is ambiguous: " + (candidates.size() == 2 ? "both " : "all of ") +
          ListOfNames(candidates) + " match; rename or remove all but one"};
}

}  // namespace

bool MapDrive(std::string_view path, PathStart* start, char* drive) {
  *start = PathStart{};
  start->rest = path;
  char first = path.empty() ? '\0' : AsciiLower(path[0]);
  if (path.size() >= 2 && path[1] == ':' && first >= 'a' && first <= 'z') {
    char letter = static_cast<char>(first - 'a' + 'A');
    std::string variable = "VELTAR_DRIVE_";
    variable += letter;
    const char* root = std::getenv(variable.c_str());
    if (root == nullptr || *root == '\0') {
      if (drive != nullptr) *drive = letter;
      return false;
    }
    start->folder = root;
    start->onDrive = true;
    start->rest.remove_prefix(
        2);  // "C:NAME" is taken from the drive's root too
  } else if (!path.empty() && path.front() == '/') {
    start->folder = "/";
  }
  return true;
}

std::vector<std::string_view> SplitPathParts(std::string_view rest) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

DosError WalkPathParts(const PathStart& start,
                       const std::vector<std::string_view>& parts,
                       std::string* resolved, std::string* why,
                       std::string* missing) {
  std::string prefix = start.folder;  // resolved so far
  // On a mapped drive ".." goes back a folder, and at the drive's folder it
  // stays there, as DOS stays at a drive's root.
  std::vector<std::string> above;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view component = parts[i];
    bool last = i + 1 == parts.size();
    if (start.onDrive && component == "..") {
      if (!above.empty()) {
        prefix = std::move(above.back());
        above.pop_back();
      }
      continue;
    }
    if (component == "." || component == "..") {
      prefix = Join(prefix, component);
      continue;
    }
    if (!last) {
      Step step = ResolveStep(prefix, component, IsDirectory);
      if (!step.path) {
        if (step.ambiguity.empty()) {
          if (missing != nullptr) *missing = Join(prefix, component);
          return kPathNotFound;
        }
        if (why != nullptr) *why = std::move(step.ambiguity);
        return kAccessDenied;
      }
      if (start.onDrive) above.push_back(std::move(prefix));
      prefix = std::move(*step.path);
    } else {
      if (!IsDirectory(prefix)) {
        if (missing != nullptr) *missing = prefix;
        return kPathNotFound;
      }
      // A regular file wins over anything else (DOS opens files); with none
      // found the name stays as written, for a create (or to fail as the
      // directory or device it names).
      Step step = ResolveStep(prefix, component, IsRegularFile);
      if (!step.path && !step.ambiguity.empty()) {
        if (why != nullptr) *why = std::move(step.ambiguity);
        return kAccessDenied;
      }
      if (step.path) {
        prefix = std::move(*step.path);
      } else {
        std::vector<std::string> matches = CaselessMatches(prefix, component);
        std::string asWritten = Join(prefix, component);
        prefix = Exists(asWritten) || matches.empty()
                     ? asWritten
                     : Join(prefix, matches.front());
      }
    }
  }
  *resolved = std::move(prefix);
  return kOk;
}

DosError ResolveLinuxPath(std::string_view path, std::string* resolved,
                          std::string* why, std::string* missing) {
  resolved->clear();
  if (why != nullptr) why->clear();
  // A NUL would end the name early in the kernel and name another file.
  if (path.find('\0') != std::string_view::npos) return kPathNotFound;
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');

  PathStart start;
  if (!MapDrive(text, &start)) return kPathNotFound;
  std::vector<std::string_view> parts = SplitPathParts(start.rest);
  std::string walked;
  if (DosError error = WalkPathParts(start, parts, &walked, why, missing)) {
    return error;
  }
  // A path that ends in a separator names a directory; keep saying so.
  if (!parts.empty() && !text.empty() && text.back() == '/') walked += '/';
  *resolved = std::move(walked);
  return kOk;
}

std::string DescribeLinuxPath(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  PathStart start;
  char drive = '\0';
  if (!MapDrive(text, &start, &drive)) {
    std::string letter(1, drive);
    return "drive " + letter + ": is not mapped (set VELTAR_DRIVE_" + letter +
           ")";
  }
  // A name taken from the current folder says little in a log read later.
  auto makeAbsolute = [](std::string& name) {
    if (name.empty() || name.front() == '/') return;
    std::vector<char> folder(4096);
    if (getcwd(folder.data(), folder.size()) != nullptr) {
      name = Join(folder.data(), name);
    }
  };
  std::string resolved;
  std::string why;
  std::string missing;
  if (ResolveLinuxPath(path, &resolved, &why, &missing) != kOk) {
    if (!why.empty()) return why;
    if (missing.empty()) return "a folder on the way to it is missing";
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal
    // joined in front of a temporary.
    makeAbsolute(missing);
    std::string line = "no folder ";
    line += missing;
    line += " on the way to it";
    return line;
  }
  makeAbsolute(resolved);
  return resolved;
}

// --- The walk.

namespace {

// The kernel's own limit on the links one lookup follows.
constexpr int kMostLinks = 40;

// A descriptor closed with its scope unless handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int OpenFolder(int at, const char* name) {
  int fd = -1;
  do {
    fd = openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string CurrentFolder() {
  std::vector<char> folder(4096);
  if (getcwd(folder.data(), folder.size()) != nullptr) return folder.data();
  return ".";
}

// What the link open as `fd` holds.
std::string LinkTarget(int fd, std::size_t size) {
  std::string target(std::max<std::size_t>(size, 255) + 1, '\0');
  for (;;) {
    const ssize_t got = readlinkat(fd, "", target.data(), target.size());
    if (got < 0) return {};
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

WalkedPath::~WalkedPath() {
  if (folder_ >= 0) close(folder_);
}

std::string WalkedPath::Path() const { return Join(folderPath_, name_); }

int WalkPath(const std::string& path, std::uint32_t user, bool followLast,
             WalkedPath* walked, RefusedLink* refused) {
  if (path.empty()) return ENOENT;
  const bool absolute = path.front() == '/';
  Descriptor folder(OpenFolder(AT_FDCWD, absolute ? "/" : "."));
  if (folder.get() < 0) return errno;
  std::string here = absolute ? "/" : CurrentFolder();
  std::deque<std::string> rest;
  for (std::string_view part : SplitPathParts(path)) rest.emplace_back(part);
  // "/" is the root folder itself.
  if (rest.empty()) rest.emplace_back(".");
  int links = 0;
  for (;;) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    Descriptor entry;
    do {
      entry.Reset(
          openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    } while (entry.get() < 0 && errno == EINTR);
    struct stat info {};
    const bool there = entry.get() >= 0 && fstat(entry.get(), &info) == 0;
    if (!there && !(last && errno == ENOENT)) {
      // A folder on the way that is missing is DOS's "path not found".
      return errno == ENOENT ? ENOTDIR : errno;
    }
    const bool link = there && S_ISLNK(info.st_mode);
    if (last && (!link || !followLast)) {
      // Nothing of the name, or the last part itself: where the walk ends.
      walked->folder_ = folder.Release();
      walked->name_ = std::move(part);
      walked->folderPath_ = std::move(here);
      return 0;
    }
    if (link) {
      const std::string target =
          LinkTarget(entry.get(), static_cast<std::size_t>(info.st_size));
      if (info.st_uid != user && info.st_uid != 0) {
        *refused = RefusedLink{Join(here, part), target, info.st_uid};
        return kLinkRefused;
      }
      if (++links > kMostLinks) return ELOOP;
      if (target.empty()) return ENOENT;
      if (target.front() == '/') {
        folder.Reset(OpenFolder(AT_FDCWD, "/"));
        if (folder.get() < 0) return errno;
        here = "/";
      }
      const std::vector<std::string_view> parts = SplitPathParts(target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (rest.empty()) rest.emplace_back(".");
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    folder.Reset(entry.Release());
    here = Join(here, part);
  }
}

}  // namespace veltar::dos
