// veltar-bbs: the sysop's companion to the nightly run. It lists the users
// and what tonight's run does with each, shows a message area, checks the
// host files, repairs a message area, and writes sample BBS folders.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "dos/Dos.h"

namespace veltar::tool {

// Runs one command line (without the program name); returns the exit code.
// Listings go to standard output through the Dos, and every line the tool
// says itself (a usage error, a file that does not open) is a diagnostic of
// the Dos (tool/Reporter.h); `err`, the caller's standard error, is only
// flushed at the end.
int RunBbsTool(dos::Dos& dos, const std::vector<std::string>& args,
               std::ostream& err);

// One command of veltar-bbs and the options it takes (--help and -h, which
// every command takes, left out).
struct ToolCommandOptions {
  std::string command;
  std::vector<std::string> options;
};
std::vector<ToolCommandOptions> ToolCommands();
// The options before the command ("-C", "--directory").
std::vector<std::string> ToolLeadingOptions();

}  // namespace veltar::tool
