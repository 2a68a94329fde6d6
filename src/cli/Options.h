// The command lines of both programs, read by one parser from a table of
// options: veltar's, veltar-bbs's options before its command (-C DIR) and
// each of its commands'. A table says each option's names, whether it takes
// a value, what it does as it is read, and which options exclude or need
// each other; the parser says what was not understood, in one line.
//
// The syntax every table shares: "--name value" or "--name=value", a value
// attached to a short name ("-CDIR"), "--" ending the options (what follows
// is no option, even "--help"), "-" alone no option. An unknown option's
// line names the nearest long name of the table (text/NearestName), the
// first of equally near ones in the table's order.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltar::cli {

// What an option or an argument that is no option does as it is read:
// handed the option as written ("-C", "--date") and its value ("" for a
// flag), or the argument; "" once taken, else the problem.
using Take = std::function<std::string(std::string_view written,
                                       std::string_view value)>;
using TakeArgument = std::function<std::string(std::string_view argument)>;

struct Option {
  // The name a line names it by ("--date is given twice") and a hint offers.
  // Names are views of literals: a table's names outlive the table.
  std::string_view name;
  // "-h", "-C", or empty. A value may be attached to it ("-CDIR").
  std::string_view shortName = {};
  // What its value is called ("--date needs a date (YYYY-MM-DD)"); empty
  // for an option that takes none.
  std::string_view value = {};
  // Without one, the option and its value are only kept (Parsed).
  Take take = {};
  // In Names, which the documentation is checked against; an option taken
  // only to point at the one meant is not.
  bool listed = true;
};

// Two options that exclude each other ("--date and --since exclude each
// other"), or one that needs the other ("--json needs --dry-run (why)").
struct Rule {
  enum class Kind { kExcludes, kNeeds };
  Kind kind;
  std::string_view option;
  std::string_view other;
  std::string_view why = {};  // of a need, in brackets after it
};
Rule Excludes(std::string_view option, std::string_view other);
Rule Needs(std::string_view option, std::string_view other,
           std::string_view why = {});

struct Table {
  std::vector<Option> options;
  // Each option at most once ("--help is given twice", -h being --help).
  bool once = false;
  // "=" parts a value from a short name too ("-h=x": -h with the value x);
  // else from a long name only, and "-h=x" is an unknown option.
  bool equalsAfterShortNames = false;
  // Options before a command: the first argument that is none of them,
  // "--" included, ends them and is left to the caller (Parsed::end).
  bool leading = false;
  // What an argument that is no option does; without it, it is kept.
  TakeArgument argument = {};
  // Checked in their order once every argument is read.
  std::vector<Rule> rules;
};

struct Parsed {
  // What was not understood; empty when all was.
  std::string problem;
  // The arguments that are no option, in their order.
  std::vector<std::string> arguments;
  // The first argument not read: with a leading table, the command.
  std::size_t end = 0;

  // Whether the option (by its name, however written) was given.
  bool Has(std::string_view name) const { return given.contains(name); }
  // Its value (the last given), or nullptr.
  const std::string* Value(std::string_view name) const;

  std::set<std::string, std::less<>> given;
  std::map<std::string, std::string, std::less<>> values;
};

// Reads args from `from` on. A problem ends the reading: the first one is
// the one said, in the order the arguments stand; the rules come after.
Parsed Parse(const Table& table, const std::vector<std::string_view>& args,
             std::size_t from = 0);

// The names and short names of every option listed, in the table's order.
std::vector<std::string_view> Names(const Table& table);

}  // namespace veltar::cli
