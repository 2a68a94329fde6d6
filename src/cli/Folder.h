// -C DIR of both programs: the folder they change to before anything else.
#pragma once

#include <string>

#include "dos/Dos.h"

namespace veltar::cli {

// Changes the current folder to `folder`; "" when it did, else the command
// line's problem naming it ("-C /srv/bbs: no such folder").
std::string EnterFolder(dos::Dos& dos, const std::string& folder);

}  // namespace veltar::cli
