// Every user error of the flow is a Result; run_app is the one place that prints "ERROR: ..." and
// picks the exit status.
#include "app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "api_impl.h"
#include "io/hypergraph_io.h"
#include "partitioner/partitioner.h"
#include "partitioner/validation.h"
#include "timing.h"
#include "util/diag.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/run_state.h"

namespace zarvel {

namespace {

Result<void> apply_overrides(const CommandLine& cl, Context& ctx) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionSpec& spec = kOptions[i];
    const std::optional<std::string>& value = cl.values[i];
    if (!value) continue;
    if (spec.long_name == "time-limit") {
      // Whole seconds, halves away from zero.
      ctx.partition.time_limit = saturating_i64(std::round(parse_real(*value).value_or(0.0)));
      continue;
    }
    if (spec.long_name == "part-file") {
      ctx.partition.input_partition_file = *value;
      ctx.partition.refine_input_partition = true;
      continue;
    }
    if (spec.preset_key.empty()) continue;  // required options, mode and objective
    auto stored = ctx.set_option(spec.preset_key, *value, 0);
    if (!stored) return error(stored.error().message);
  }
  return {};
}

// Reads the fixed-vertex file into the hypergraph, which every stage then honours; returns the
// report line.
Result<std::string> read_fixed_vertices(const std::string& path, Hypergraph& hg, u32 k) {
  auto text = read_file(path);
  if (!text)
    return error(fmt::format("could not read fixed vertices `{}`: {}", path, text.error().message));
  auto fixed = parse_fixed_vertices(*text, hg.initial_num_nodes(), k);
  if (!fixed)
    return error(fmt::format("invalid fixed vertices `{}`: {}", path, fixed.error().message));
  hg.set_fixed_blocks(*fixed);
  const auto count =
      std::count_if(fixed->begin(), fixed->end(), [](BlockId b) { return b != kUnassigned; });
  return fmt::format("Fixed vertices:         {} of {}\n", count, path);
}

int fail(std::string_view message) {
  write_diagnostic(stderr, {"ERROR: ", message, "\n"});
  return 1;
}

// What the run is doing, for the one message that cannot be built when it is needed: memory ran
// out. The texts are literals and the path is copied on entering the stage, so reporting
// allocates nothing.
struct Stage {
  std::string_view doing = "starting";
  std::string path;
};
Stage g_stage;

void enter_stage(std::string_view doing, std::string_view path = {}) {
  g_stage.doing = doing;
  g_stage.path.assign(path);
}

// The heaviest block against its bound; a run whose balance cannot be met still ends with a
// partition, but the user must not mistake it for one that keeps the bound.
void warn_if_infeasible(const BisectionResult& result) {
  const std::vector<Weight>& max = result.max_block_weights;
  const std::vector<Weight>& weights = result.block_weights;
  std::size_t heaviest = 0;
  for (std::size_t b = 1; b < weights.size(); ++b)
    if (weights[b] - max[b] > weights[heaviest] - max[heaviest]) heaviest = b;
  if (weights.empty() || weights[heaviest] <= max[heaviest]) return;
  diag(
      "WARNING: the partition is infeasible: its heaviest block weighs {}, above the balance "
      "bound {}\n",
      weights[heaviest], max[heaviest]);
}

}  // namespace

Result<Options> build_context(const CommandLine& cl, std::FILE* warnings) {
  for (std::string_view required : {"hypergraph", "blocks", "preset"}) {
    if (!cl.get(required))
      return error(fmt::format("the following required argument was not provided: {}", required));
  }
  const std::string& preset = *cl.get("preset");
  auto loaded = Options::from_preset_file(preset);
  if (!loaded) return error(loaded.error());
  Options options = std::move(*loaded);
  Context& ctx = options.impl().context;
  // Ignored, as before, but a misspelt key would otherwise leave its setting at the default
  // without anyone noticing.
  for (const Options::IgnoredLine& u : options.ignored_lines()) {
    write_diagnostic(
        warnings,
        {u.key.empty()
             ? fmt::format("WARNING: preset `{}` line {}: a line without a key is ignored\n",
                           preset, u.line)
             : fmt::format("WARNING: preset `{}` line {}: unknown key `{}` is ignored\n", preset,
                           u.line, u.key)});
  }

  ctx.partition.hypergraph_file = *cl.get("hypergraph");
  // Wraps like a plain cast for values above the i32 range; validation rejects every k but 2.
  ctx.partition.k = static_cast<i32>(parse_integer<u32>(*cl.get("blocks")).value_or(0));

  if (const auto& mode = cl.get("mode")) {
    auto parsed = from_str_exact<Mode>(*mode);
    if (!parsed)
      return error(fmt::format("invalid mode `{}` (expected: recursive, direct)", *mode));
    ctx.partition.mode = *parsed;
  }
  if (const auto& objective = cl.get("objective")) {
    auto parsed = from_str_exact<Objective>(*objective);
    if (!parsed)
      return error(fmt::format("invalid objective `{}` (expected: cut, km1)", *objective));
    ctx.partition.objective = *parsed;
  }
  if (auto applied = apply_overrides(cl, ctx); !applied) return std::unexpected(applied.error());

  if (ctx.partition.seed < 0) {
    write_diagnostic(warnings,
                     {fmt::format("WARNING: seed {} requested (time-based seeding); zarvel "
                                  "is deterministic only, using seed 1\n",
                                  ctx.partition.seed)});
    ctx.partition.seed = 1;
  }
  // Before the hypergraph is read: a bad value is known without it.
  if (auto values = validate_values(ctx); !values) return std::unexpected(values.error());
  return options;
}

std::string input_report(std::string_view path, const Hypergraph& hg) {
  Weight edge_weight = 0;
  for (NetId e : hg.edges()) edge_weight += hg.edge_weight(e);
  return fmt::format(
      "Hypergraph:            {} ({} hypernodes, {} hyperedges, {} pins)\n"
      "Total hypernode weight: {}\n"
      "Total hyperedge weight: {}\n",
      path, hg.current_num_nodes(), hg.current_num_edges(), hg.current_num_pins(),
      hg.total_weight(), edge_weight);
}

std::string configuration_report(const Context& ctx) {
  std::string out =
      fmt::format("preset loaded, c-type={}, epsilon={}\n", to_string(ctx.coarsening.algorithm),
                  fmt_real(ctx.partition.epsilon));
  if (ctx.coarsening.algorithm == CoarseningAlgorithm::diffusion_rating) {
    const CoarseningParameters& c = ctx.coarsening;
    out += fmt::format(
        "diffusion:          views={} sweeps={} beta={} netcollapse={} maxsize={} pierce={}/{}\n",
        c.views, c.sweeps, fmt_real(c.rating_beta), c.net_collapse, c.net_collapse_max_size,
        ctx.refinement.pierce_sweeps, ctx.refinement.pierce_mode);
  }
  return out;
}

Result<void> run_partitioning(HypergraphInput&& hg, const Options& options,
                              const std::string& hypergraph_path, u32 k) {
  enter_stage("partitioning", hypergraph_path);
  auto result = bisect(std::move(hg), options);
  if (!result) return error(result.error());
  if (k > 2) {
    // Both objectives differ from k = 3 on; "(minimize)" marks the one the run optimised.
    const bool km1 = options.impl().context.partition.objective == Objective::km1;
    fmt::print("Hyperedge Cut{}= {}\n", km1 ? "                     " : " (minimize)          ",
               result->cut);
    fmt::print("km1{}= {}\n",
               km1 ? " (minimize)                    " : "                               ",
               result->km1);
  } else {
    fmt::print("{}", cut_line(result->cut));
  }
  fmt::print("Imbalance                          = {}\n", fmt_fixed(result->imbalance, 6));
  warn_if_infeasible(*result);
  if (options.impl().context.partition.write_partition) {
    const std::string file = fmt::format("{}.part.{}", hypergraph_path, k);
    enter_stage("writing the partition file", file);
    const std::vector<u32> blocks(result->blocks.begin(), result->blocks.end());
    if (auto written = write_partition(blocks.size(), blocks, file); !written) {
      return error(fmt::format("could not write the partition file `{}`: {}", file,
                               written.error().message));
    }
  }
  return {};
}

int run_app(const CommandLine& cl) {
  if (const auto& preset = cl.get("preset")) enter_stage("reading the preset", *preset);
  auto options = build_context(cl, stderr);
  if (!options) return fail(options.error());
  // The environment's switches; report lines join the result on standard output, warnings and
  // diagnostics go to standard error in order with it.
  Options::Diagnostics& diagnostics = options->diagnostics();
  diagnostics = Options::Diagnostics::from_environment();
  diagnostics.messages = [](std::string_view text) { write_diagnostic(stderr, {text}); };
  diagnostics.report = [](std::string_view text) { fmt::print("{}", text); };
  options->impl().start_ns = timing::run_start_ns();

  const std::string& path = *cl.get("hypergraph");
  const u32 k = parse_integer<u32>(*cl.get("blocks")).value_or(0);
  enter_stage("reading the hypergraph", path);
  auto hg = HypergraphInput::read_hgr(path);
  if (!hg) return fail(hg.error());
  fmt::print("{}", input_report(path, hg->impl().hypergraph));

  if (const auto& fixed_path = cl.get("fixed-vertices")) {
    enter_stage("reading the fixed vertices", *fixed_path);
    auto report = read_fixed_vertices(*fixed_path, hg->impl().hypergraph, k);
    if (!report) return fail(report.error());
    fmt::print("{}", *report);
  }
  fmt::print("{}", configuration_report(options->impl().context));

  if (auto ran = run_partitioning(std::move(*hg), *options, path, k); !ran)
    return fail(ran.error());
  return 0;
}

// Standard output is fully buffered into a pipe or file, so most write errors surface only
// here. A reader that left early (`zarvel ... | head -1`) took what it wanted: the run has
// finished and its partition file is written, so EPIPE is not worth a message. Anything else
// (a full disk) means the user lost the result lines.
int finish_stdout(int status) {
  const int err = flush_stdout();
  if (err == 0 || err == EPIPE) return status;
  write_diagnostic(stderr,
                   {"ERROR: could not write to standard output: ", std::strerror(err), "\n"});
  return 1;
}

int main_entry(int argc, const char* const* argv) {
  // The program's run starts here, so that a time limit also covers reading the input.
  RunState program_run;
  program_run.switches = Switches::from_environment();
  program_run.messages = [](std::string_view text) { write_diagnostic(stderr, {text}); };
  RunScope scope(program_run);
  timing::run_start_ns();
  auto cl = parse_command_line(argc, argv);
  if (!cl) return cl.error();
  int status = 1;
  try {
    status = run_app(*cl);
  } catch (const std::bad_alloc&) {
    // Whatever held the memory is gone by now, but building a message could still fail.
    if (g_stage.path.empty()) {
      write_diagnostic(stderr, {"ERROR: out of memory while ", g_stage.doing, "\n"});
    } else {
      write_diagnostic(stderr,
                       {"ERROR: out of memory while ", g_stage.doing, " `", g_stage.path, "`\n"});
    }
    return 1;
  } catch (const std::exception& e) {
    // Only the output library throws (a failed write on standard output); report it like any
    // error.
    return fail(e.what());
  }
  return finish_stdout(status);
}

}  // namespace zarvel
