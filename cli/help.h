#pragma once
// kd7263ctl's help and usage: what CLI11 left over named with a suggestion,
// and the texts --help and the man page show beside the options.

#include <CLI/CLI.hpp>

#include <QString>
#include <optional>
#include <string>

namespace kd::cli {

// What CLI11 left over, named for the user: an unknown option, an unknown or
// missing command, a stray word. Nullopt when nothing was left.
std::optional<QString> Leftover(CLI::App &app);
// A refusal of CLI11's (a value that is not a number, an option without its
// value, a required option missing), worded as kd7263ctl words its own.
QString ParseProblem(CLI::App &app, const CLI::ParseError &e);
// The known word closest to a mistyped one; none when nothing is close
// enough to be what was meant.
std::optional<QString> Closest(const QString &typed, const QStringList &known);
// One line per parameter, from the register map, for --help and the man page.
std::string ParameterTable();
// What a recipe holds, for provision --help and the man page.
std::string RecipeHelp();
std::string StoreHelp();
// Each command's own options, from the commands themselves: --help and the
// man page name them all.
std::string CommandOptions(CLI::App &app);
std::string ExampleList();

} // namespace kd::cli
