#include "dos/ErrorText.h"

namespace veltar::dos {

std::string DosErrorText(std::uint16_t code) {
  switch (code) {
    case 1:
      return "invalid function";
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 6:
      return "invalid handle";
    case 12:
      return "invalid access code";
    // A directory search that matched nothing.
    case 18:
      return "file not found";
    case 25:
      return "seek error";
    case 29:
      return "write fault";
    case 30:
      return "read fault";
    case 31:
      return "general failure";
    case 32:
      return "sharing violation";
    case 33:
      return "lock violation";
    case 36:
      return "sharing buffer overflow";
    case 39:
      return "disk full";
    case 100:
      return "read past the end of the file";
    case 101:
      return "disk full (fewer bytes written than asked)";
    case 102:
      return "file not assigned";
    case 103:
      return "file not open";
    case 104:
      return "file not open for input";
    case 105:
      return "file not open for output";
  }
  return "error " + std::to_string(code);
}

}  // namespace veltar::dos
