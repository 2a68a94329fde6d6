// Every file under a folder with its bytes and modification time, to show
// that a program wrote nothing there (not even the same bytes again).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace veltar::testing {

using FolderSnapshot = std::map<std::string, std::string>;

inline FolderSnapshot TakeSnapshot(const std::filesystem::path& folder) {
  FolderSnapshot files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name =
        std::filesystem::relative(entry.path(), folder).string();
    if (!entry.is_regular_file()) {
      files[name + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    const auto written = entry.last_write_time().time_since_epoch().count();
    files[name] = std::to_string(written) + ":" +
                  std::string(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace veltar::testing
