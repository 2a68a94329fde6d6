/*
 * Reads a command line against a table of options and checks the table's rules on the result. Each
 * argument is split into a name and perhaps a value, matched to an option, recorded under that
 * option's main name and handed to its action. The first problem text set, by the parser or by an
 * action, stops the reading and keeps the rules from being checked.
 */
#include "cli/Options.h"

#include <optional>

#include "text/NearestName.h"

namespace veltar::cli {

namespace {

const Option* Find(const Table& table, std::string_view name) {
  for (const Option& option : table.options) {
    if (option.name == name ||
        (!option.shortName.empty() && option.shortName == name)) {
      return &option;
    }
  }
  return nullptr;
}

// The short name taking a value that `arg` begins with and goes on past
// ("-CDIR"), or nullptr.
const Option* Attached(const Table& table, std::string_view arg) {
  for (const Option& option : table.options) {
    if (!option.shortName.empty() && !option.value.empty() &&
        arg.size() > option.shortName.size() &&
        arg.starts_with(option.shortName)) {
      return &option;
    }
  }
  return nullptr;
}

std::string Unknown(const Table& table, std::string_view name) {
  std::vector<std::string_view> names;
  for (const Option& option : table.options) {
    // An option whose main name has a single dash is never offered as a hint.
    if (option.name.starts_with("--")) names.push_back(option.name);
  }
  std::string line = "unknown option " + std::string(name);
  const std::string nearest = text::NearestName(name, names);
  if (!nearest.empty()) line += " (did you mean " + nearest + "?)";
  return line;
}

std::string Broken(const Parsed& parsed, const Rule& rule) {
  const std::string option(rule.option);
  const std::string other(rule.other);
  // A rule binds only when its first option was given: "--json needs --dry-run" says nothing about
  // --dry-run alone.
  if (!parsed.Has(option)) return "";
  if (rule.kind == Rule::Kind::kExcludes) {
    if (!parsed.Has(other)) return "";
    return option + " and " + other + " exclude each other";
  }
  if (parsed.Has(other)) return "";
  std::string line = option + " needs " + other;
  if (!rule.why.empty()) line += " (" + std::string(rule.why) + ")";
  return line;
}

}  // namespace

Rule Excludes(std::string_view option, std::string_view other) {
  return Rule{Rule::Kind::kExcludes, option, other};
}

Rule Needs(std::string_view option, std::string_view other,
           std::string_view why) {
  return Rule{Rule::Kind::kNeeds, option, other, why};
}

const std::string* Parsed::Value(std::string_view name) const {
  const auto found = values.find(name);
  return found == values.end() ? nullptr : &found->second;
}

Parsed Parse(const Table& table, const std::vector<std::string_view>& args,
             std::size_t from) {
  Parsed parsed;
  // A reference into the result, so setting it both ends the loop and reports the problem.
  std::string& problem = parsed.problem;
  bool ended = false;  // by "--"
  std::size_t i = from;
  for (; i < args.size() && problem.empty(); ++i) {
    std::string_view arg = args[i];
    if (!ended && arg == "--") {
      if (table.leading) break;
      ended = true;
      continue;
    }
    if (ended || arg.size() < 2 || arg[0] != '-') {
      if (table.leading) break;
      if (table.argument) {
        problem = table.argument(arg);
      } else {
        parsed.arguments.emplace_back(arg);
      }
      continue;
    }
    std::optional<std::string_view> value;
    // Tried before "=" is looked for, so where -C takes a value, "-C=x" gives it the value "=x".
    const Option* option = Attached(table, arg);
    if (option != nullptr) {
      value = arg.substr(option->shortName.size());
      arg = arg.substr(0, option->shortName.size());
    } else {
      const std::size_t equals = arg.find('=');
      if (equals != std::string_view::npos &&
          (arg.starts_with("--") || table.equalsAfterShortNames)) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
      option = Find(table, arg);
    }
    if (option == nullptr) {
      if (table.leading) break;
      problem = Unknown(table, arg);
      continue;
    }
    // The main name, not the one written, is the key: -h followed by --help counts as the same
    // option twice.
    const std::string name(option->name);
    if (table.once && parsed.Has(name)) {
      problem = name + " is given twice";
      continue;
    }
    if (option->value.empty()) {
      if (value) {
        problem = std::string(arg) + " takes no value";
        continue;
      }
    } else if (!value) {
      if (i + 1 == args.size()) {
        problem = std::string(arg) + " needs " + std::string(option->value);
        continue;
      }
      // The next argument is taken whatever it looks like, even one that begins with a dash or is
      // "--".
      value = args[++i];
    }
    parsed.given.insert(name);
    if (value) parsed.values[name] = std::string(*value);
    if (option->take) problem = option->take(arg, value.value_or(""));
  }
  // A break leaves i on the argument that ended the options, so a leading table's caller finds its
  // command there. After a problem, i is already past the argument at fault.
  parsed.end = i;
  for (const Rule& rule : table.rules) {
    if (!problem.empty()) break;
    problem = Broken(parsed, rule);
  }
  return parsed;
}

std::vector<std::string_view> Names(const Table& table) {
  std::vector<std::string_view> names;
  for (const Option& option : table.options) {
    if (!option.listed) continue;
    names.push_back(option.name);
    if (!option.shortName.empty()) names.push_back(option.shortName);
  }
  return names;
}

}  // namespace veltar::cli
