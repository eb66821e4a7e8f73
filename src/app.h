// The main flow of the program, a client of the library: command line to Options (preset,
// overrides, seed check), reading the hypergraph and the fixed-vertex file, the input report, and
// the hand-over to the run.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli.h"
#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"
#include "zarvel/zarvel.h"

namespace zarvel {

// Preset, then the hypergraph path and k, then mode, objective and the other overrides in
// table order, then the seed check (its warning goes to `warnings`).
[[nodiscard]] Result<Options> build_context(const CommandLine& cl, std::FILE* warnings);

// "Hypergraph:", "Total hypernode weight:" and "Total hyperedge weight:" lines.
std::string input_report(std::string_view path, const Hypergraph& hg);

// "preset loaded, ..." and, for diffusion_rating, the "diffusion: ..." line.
std::string configuration_report(const Context& ctx);

// Runs the partitioner on the loaded input and prints the result; the single place where the
// program calls the library's run.
[[nodiscard]] Result<void> run_partitioning(HypergraphInput&& hg, const Options& options,
                                            const std::string& hypergraph_path, u32 k);

// The whole program after command-line parsing; returns the exit status.
int run_app(const CommandLine& cl);

// Entry used by main(): parse, then run_app.
int main_entry(int argc, const char* const* argv);

}  // namespace zarvel
