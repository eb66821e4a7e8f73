// The Python face of the library: Hypergraph from lists or NumPy arrays, read_hgr, and bisect
// (or partition into k blocks) with a preset and keyword overrides. Errors raise OSError (a file
// that cannot be read) or ValueError (anything wrong with the input or the settings) with the
// library's message; the partitioning itself runs without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <zarvel/zarvel.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Takes the result by value so that its payload can be moved out instead of copied; a library
// error text becomes a Python ValueError, unchanged.
template <class T>
T value_or_raise(zarvel::Expected<T> result) {
  if (!result) throw py::value_error(result.error());
  return std::move(*result);
}

// The counterpart for the setters in make_options, which return nothing on success; dropping their
// result would lose a refused setting silently.
void raise_if_error(const zarvel::Expected<void>& result) {
  if (!result) throw py::value_error(result.error());
}

bool readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// A file that cannot be opened is the environment's fault, not the input's.
[[noreturn]] void raise_for_file(const std::string& path, const std::string& message) {
  // The probe runs only after the library has reported a failure. A file that opens but holds bad
  // content therefore ends in the ValueError below, and one that does not open in OSError, with
  // the same message either way.
  if (!readable(path)) {
    PyErr_SetString(PyExc_OSError, message.c_str());
    // pybind11 picks up the Python error that is pending at this moment, so PyErr_SetString has to
    // come first.
    throw py::error_already_set();
  }
  throw py::value_error(message);
}

// Accepts lists, tuples and arrays of other element types: NumPy converts them to a contiguous
// array of T, which is then copied out. `what` names the argument in the error text.
template <class T>
std::vector<T> to_vector(const py::handle& values, const char* what) {
  try {
    auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!array) throw py::error_already_set();
    // Refuses a bare number (0 dimensions) as well as a list of lists (2). A value_error is not an
    // error_already_set, so it passes the catch below with its own text.
    if (array.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional");
    // The c_style flag makes the elements contiguous, which is what allows the plain pointer
    // range. The copy keeps the data valid after `array` is released.
    return std::vector<T>(array.data(), array.data() + array.size());
  } catch (const py::error_already_set&) {
    throw py::value_error(std::string(what) + " must be a sequence of integers");
  }
}

// Integers of any width are checked here, so that a negative weight or pin reaches the library's
// checks instead of wrapping around in a conversion.
std::vector<std::int64_t> to_int64(const py::handle& values, const char* what) {
  return to_vector<std::int64_t>(values, what);
}

// Narrows pins to the library's 32-bit ids, checking each one against the node count first. With 4
// nodes, pins 0 to 3 pass while -1 and 4 raise.
std::vector<std::uint32_t> to_pins(const std::vector<std::int64_t>& pins, std::uint32_t num_nodes) {
  std::vector<std::uint32_t> out(pins.size());
  for (std::size_t i = 0; i < pins.size(); ++i) {
    // The comparison is done in 64 bits, before the cast: 4294967296 would otherwise turn into the
    // valid-looking pin 0.
    if (pins[i] < 0 || pins[i] >= num_nodes)
      throw py::value_error("pin " + std::to_string(pins[i]) + " is out of range for " +
                            std::to_string(num_nodes) + " hypernodes");
    out[i] = static_cast<std::uint32_t>(pins[i]);
  }
  return out;
}

// Brings both forms of `nets` to one offsets array and one pins array, then leaves the structural
// checks to from_arrays. What is checked here is mainly what a narrowing or unsigned conversion
// would hide.
zarvel::HypergraphInput make_hypergraph(std::int64_t num_nodes, const py::object& nets,
                                        const py::object& node_weights,
                                        const py::object& net_weights, const py::object& fixed) {
  // The upper limit is 4294967294, one below the largest 32-bit value, so the cast that follows
  // loses nothing.
  if (num_nodes < 0 || num_nodes > 0xFFFFFFFEll)
    throw py::value_error("num_nodes " + std::to_string(num_nodes) + " is out of range");
  const auto n = static_cast<std::uint32_t>(num_nodes);
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> pins;
  // Only a tuple of exactly two items whose first is a NumPy array counts as (offsets, pins). A
  // tuple of two lists such as ([0, 1], [1, 2]) is read as two nets, but a tuple of two arrays
  // never is.
  if (py::isinstance<py::tuple>(nets) && py::len(nets) == 2 &&
      py::isinstance<py::array>(py::tuple(nets)[0])) {
    const py::tuple pair(nets);
    const std::vector<std::int64_t> raw_offsets = to_int64(pair[0], "net offsets");
    for (std::size_t e = 0; e < raw_offsets.size(); ++e) {
      // Has to precede the conversion to unsigned, where -1 would become a huge offset. Start,
      // order and end of the offsets are checked in from_arrays.
      if (raw_offsets[e] < 0)
        throw py::value_error("net offset " + std::to_string(e) + " is negative");
    }
    offsets.assign(raw_offsets.begin(), raw_offsets.end());
    pins = to_pins(to_int64(pair[1], "pins"), n);
  } else {
    // Builds the same layout from separate nets: [[0, 1], [1, 2, 3]] gives pins 0 1 1 2 3 and
    // offsets 0, 2, 5. The leading 0 is there even without nets, so offsets always has one entry
    // more than there are nets.
    offsets.push_back(0);
    for (const py::handle net : nets) {
      const std::vector<std::uint32_t> net_pins = to_pins(to_int64(net, "a net"), n);
      pins.insert(pins.end(), net_pins.begin(), net_pins.end());
      // An empty net repeats the previous offset, which from_arrays reports as an empty hyperedge.
      offsets.push_back(pins.size());
    }
  }
  std::vector<std::int64_t> node_w, net_w;
  std::vector<std::int32_t> fixed_blocks;
  // None leaves the vector empty, and from_arrays reads empty as weight 1 for each node.
  if (!node_weights.is_none()) node_w = to_int64(node_weights, "node weights");
  if (!net_weights.is_none()) net_w = to_int64(net_weights, "net weights");
  if (!fixed.is_none()) {
    for (std::int64_t b : to_int64(fixed, "fixed blocks")) {
      // Checked before narrowing to 32 bits. Whether the block lies below k cannot be told yet,
      // because k arrives with the run.
      if (b < -1 || b > 0x7FFFFFFF)
        throw py::value_error("fixed block " + std::to_string(b) + " is out of range");
      fixed_blocks.push_back(static_cast<std::int32_t>(b));
    }
  }
  // An explicit empty weight array is a length error, not "no weights".
  if (!node_weights.is_none() && node_w.empty() && n > 0)
    throw py::value_error("0 hypernode weights for " + std::to_string(n) + " hypernodes");
  // More than one offset means at least one net; an empty weight list for a hypergraph without
  // nets is accepted.
  if (!net_weights.is_none() && net_w.empty() && offsets.size() > 1)
    throw py::value_error("0 hyperedge weights for " + std::to_string(offsets.size() - 1) +
                          " hyperedges");
  // The spans refer to the local vectors above, which is fine because from_arrays copies the data
  // before this function returns.
  return value_or_raise(zarvel::HypergraphInput::from_arrays({.num_nodes = n,
                                                              .net_offsets = offsets,
                                                              .pins = pins,
                                                              .net_weights = net_w,
                                                              .node_weights = node_w,
                                                              .fixed_blocks = fixed_blocks}));
}

// Python prints booleans as "True" and "False"; they are written in lower case here, while other
// values use their str(), so 10 becomes "10".
std::string setting_text(const py::handle& value) {
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "true" : "false";
  return py::str(value).cast<std::string>();
}

// A k beyond the u32 range must not wrap into a small valid one.
std::uint32_t blocks_of(const py::handle& value) {
  // Read as 64 bits first: 4294967298 cast straight to 32 bits would become 2. A k of 0 passes
  // here and is left to the checks of the run.
  const auto k = value.cast<std::int64_t>();
  if (k < 0 || k > 0xFFFFFFFFll)
    throw py::value_error("k=" + std::to_string(k) + " is out of range");
  return static_cast<std::uint32_t>(k);
}

// `recursive` is the only mode that computes more than two blocks; `partition` chooses it unless
// the caller names a mode, `bisect` leaves the preset's.
zarvel::Options make_options(const std::optional<std::string>& preset, const py::object& epsilon,
                             std::int32_t seed, const py::object& k, bool imply_recursive,
                             const py::kwargs& overrides) {
  // Settings are applied from general to specific, and a later one wins: preset, epsilon, seed, k,
  // implied mode, then the keyword overrides.
  zarvel::Options options;
  if (preset) {
    auto loaded = zarvel::Options::from_preset_file(*preset);
    if (!loaded) raise_for_file(*preset, loaded.error());
    options = std::move(*loaded);
  }
  // None keeps the epsilon of the preset. The seed and k below have no such case, so their
  // arguments, defaults included, replace what the preset says.
  if (!epsilon.is_none()) raise_if_error(options.set_epsilon(epsilon.cast<double>()));
  raise_if_error(options.set_seed(seed));
  const std::uint32_t blocks = blocks_of(k);
  raise_if_error(options.set_blocks(blocks));
  if (imply_recursive && blocks > 2 && !overrides.contains("mode"))
    raise_if_error(options.set("mode", "recursive"));
  for (const auto& [name, value] : overrides) {
    std::string key = name.cast<std::string>();
    // Python keywords cannot contain dashes, so time_limit is turned into the key time-limit.
    for (char& c : key) c = c == '_' ? '-' : c;
    // These three keys go through their typed setters rather than the generic text path, which
    // gives objective its own error text, rounds a time limit of 2.5 to 3 seconds and range-checks
    // blocks.
    if (key == "objective") {
      raise_if_error(options.set_objective(setting_text(value)));
    } else if (key == "time-limit") {
      raise_if_error(options.set_time_limit(value.cast<double>()));
    } else if (key == "blocks") {
      raise_if_error(options.set_blocks(blocks_of(value)));
    } else {
      raise_if_error(options.set(key, setting_text(value)));
    }
  }
  return options;
}

// Result handed to Python. Its blocks are a NumPy array, a Python object, so it may only be
// created, copied or destroyed while the GIL is held.
struct PyResult {
  py::array_t<std::int32_t> blocks;
  std::int64_t cut;
  std::int64_t km1;
  double imbalance;
  std::vector<std::int64_t> block_weights;
};

PyResult run(const zarvel::HypergraphInput& hypergraph, const zarvel::Options& options) {
  // Declared outside the inner scope so that it outlives the release of the GIL.
  zarvel::Expected<zarvel::BisectionResult> result;
  {
    // The GIL is given up for this block only, so nothing inside may touch a Python object. The
    // options carry no Python callback, and bisect works on a copy of the hypergraph, leaving the
    // caller's object as it was.
    py::gil_scoped_release released;
    result = zarvel::bisect(hypergraph, options);
  }
  // Raised after the scope has closed, when the GIL is held again.
  if (!result) throw py::value_error(result.error());
  PyResult out;
  // Given a pointer and no owner, pybind11 copies the data, so the array does not depend on
  // `result`.
  out.blocks = py::array_t<std::int32_t>(static_cast<py::ssize_t>(result->blocks.size()),
                                         result->blocks.data());
  out.cut = result->cut;
  out.km1 = result->km1;
  out.imbalance = result->imbalance;
  out.block_weights = std::move(result->block_weights);
  return out;
}

// Passes false for the implied mode: k > 2 needs the mode from the preset or an override.
PyResult bisect(const zarvel::HypergraphInput& hypergraph, const std::optional<std::string>& preset,
                const py::object& epsilon, std::int32_t seed, const py::object& k,
                const py::kwargs& overrides) {
  return run(hypergraph, make_options(preset, epsilon, seed, k, false, overrides));
}

// Differs from bisect only in passing true, so that k > 2 selects recursive mode unless the caller
// names one.
PyResult partition(const zarvel::HypergraphInput& hypergraph, const py::object& k,
                   const std::optional<std::string>& preset, const py::object& epsilon,
                   std::int32_t seed, const py::kwargs& overrides) {
  return run(hypergraph, make_options(preset, epsilon, seed, k, true, overrides));
}

}  // namespace

PYBIND11_MODULE(zarvel, m) {
  m.doc() =
      "Hypergraph bisection, and k blocks by recursive bisection: multilevel partitioning with "
      "diffusion-guided coarsening.";
  m.attr("__version__") = std::string(zarvel::version());

  // Construction goes through make_hypergraph, so its errors surface from the Python constructor.
  py::class_<zarvel::HypergraphInput>(m, "Hypergraph")
      .def(py::init(&make_hypergraph), py::arg("num_nodes"), py::arg("nets"),
           py::arg("node_weights") = py::none(), py::arg("net_weights") = py::none(),
           py::arg("fixed") = py::none(),
           "nets: a list of lists of node ids, or a pair (offsets, pins) of NumPy arrays")
      .def_property_readonly("num_nodes", &zarvel::HypergraphInput::num_nodes)
      .def_property_readonly("num_nets", &zarvel::HypergraphInput::num_nets)
      .def_property_readonly("num_pins", &zarvel::HypergraphInput::num_pins)
      .def_property_readonly("total_node_weight", &zarvel::HypergraphInput::total_node_weight)
      .def_property_readonly("total_net_weight", &zarvel::HypergraphInput::total_net_weight)
      .def("__repr__", [](const zarvel::HypergraphInput& hg) {
        return "<zarvel.Hypergraph " + std::to_string(hg.num_nodes()) + " nodes, " +
               std::to_string(hg.num_nets()) + " nets, " + std::to_string(hg.num_pins()) + " pins>";
      });

  // No constructor is bound; Python obtains a Result only from bisect or partition.
  py::class_<PyResult>(m, "Result")
      .def_readonly("blocks", &PyResult::blocks)
      .def_readonly("cut", &PyResult::cut)
      .def_readonly("km1", &PyResult::km1)
      .def_readonly("imbalance", &PyResult::imbalance)
      .def_readonly("block_weights", &PyResult::block_weights)
      .def("__repr__", [](const PyResult& r) {
        return "<zarvel.Result cut=" + std::to_string(r.cut) + " km1=" + std::to_string(r.km1) +
               " imbalance=" + std::to_string(r.imbalance) + ">";
      });

  m.def(
      "read_hgr",
      [](const std::string& path) {
        auto hg = zarvel::HypergraphInput::read_hgr(path);
        if (!hg) raise_for_file(path, hg.error());
        // The local is the Expected wrapper, not the hypergraph, so moving the payload out has to
        // be explicit.
        return std::move(*hg);
      },
      py::arg("path"), "Reads an hMETIS .hgr file.");
  m.def("bisect", &bisect, py::arg("hypergraph"), py::arg("preset") = py::none(),
        py::arg("epsilon") = py::none(), py::arg("seed") = 0, py::arg("k") = 2,
        "Bisects the hypergraph. preset: path of a preset file (built-in defaults when None); "
        "further keyword arguments override preset keys (vcycles=2, time_limit=10, "
        "objective='cut', partition_evolutionary=True, ...). k > 2 blocks need "
        "mode='recursive', as on the command line.");
  m.def("partition", &partition, py::arg("hypergraph"), py::arg("k"),
        py::arg("preset") = py::none(), py::arg("epsilon") = py::none(), py::arg("seed") = 0,
        "Partitions the hypergraph into k blocks: bisect with mode='recursive' for k > 2 unless "
        "a mode is given. The result's blocks are 0 .. k-1 and block_weights has k entries.");
}
