// ASCII-only upper case: a..z become A..Z, every other byte stays.
#pragma once

#include <string>

namespace veltar::msgbase {

inline void UpcaseAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

}  // namespace veltar::msgbase
