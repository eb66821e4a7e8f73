// CLI11 stores every value as text; the typed checks run as validators so that a bad value is
// reported like any other syntax error, with the parser's own message.
#include "cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "util/check.h"
#include "util/diag.h"
#include "util/parse.h"

namespace zarvel {

std::size_t option_index(std::string_view long_name) {
  for (std::size_t i = 0; i < kOptions.size(); ++i)
    if (kOptions[i].long_name == long_name) return i;
  ZARVEL_CHECK(false, "option_index: unknown option `{}`", long_name);
  return 0;
}

Result<void> check_option_value(ValueKind kind, std::string_view value) {
  switch (kind) {
    case ValueKind::text:
      return {};
    case ValueKind::i32:
      if (parse_integer<i32>(value)) return {};
      return error(fmt::format("`{}` is not an integer in -2147483648..2147483647", value));
    case ValueKind::u32:
      if (parse_integer<u32>(value)) return {};
      return error(fmt::format("`{}` is not an integer in 0..4294967295", value));
    case ValueKind::u64:
      if (parse_integer<u64>(value)) return {};
      return error(fmt::format("`{}` is not an integer in 0..18446744073709551615", value));
    case ValueKind::f64:
      if (parse_real(value)) return {};
      return error(fmt::format("`{}` is not a decimal number", value));
    case ValueKind::boolean:
      if (value == "true" || value == "false") return {};
      return error(fmt::format("`{}` is not a boolean (expected true or false)", value));
  }
  return {};
}

std::expected<CommandLine, int> parse_command_line(int argc, const char* const* argv) {
  CLI::App app{std::string(kProgramDescription), std::string(kProgramName)};
  // "-h" names the hypergraph, so help is reachable through --help only.
  app.set_help_flag("--help", "Print this help message and exit");
  app.set_version_flag("--version", std::string(kProgramVersion));

  std::array<std::string, kOptions.size()> raw;
  std::array<CLI::Option*, kOptions.size()> declared{};
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionSpec& spec = kOptions[i];
    std::string names = spec.short_name.empty()
                            ? fmt::format("--{}", spec.long_name)
                            : fmt::format("{},--{}", spec.short_name, spec.long_name);
    CLI::Option* opt = app.add_option(names, raw[i], std::string(spec.help));
    opt->type_name(std::string(spec.shown_as));
    opt->required(spec.required);
    const ValueKind kind = spec.kind;
    opt->check(CLI::Validator(
        [kind](std::string& value) -> std::string {
          auto ok = check_option_value(kind, value);
          return ok ? std::string() : ok.error();
        },
        ""));
    declared[i] = opt;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are successes that the parser prints itself; every real mistake on the
    // command line is a user error like any other: one "ERROR:" line and status 1.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
      return std::unexpected(app.exit(e));
    write_diagnostic(stderr, {"ERROR: ", e.what(), " (see --help)\n"});
    return std::unexpected(1);
  }

  CommandLine cl;
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (declared[i]->count() > 0) cl.values[i] = raw[i];
  }
  return cl;
}

}  // namespace zarvel
