// Spectral columns of the diffusion embedding: a Lanczos iteration on the lazy star-graph walk
// finds its smoothest non-trivial directions, a cyclic Jacobi solver diagonalises the small
// tridiagonal matrix, and each Ritz vector scaled by 1/sqrt(lambda) becomes a column, so squared
// distances behave like commute-time distances. The operator is passed in as a callback, which
// keeps this module free of hypergraph knowledge and testable on dense matrices.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "util/types.h"

namespace zarvel {

// y = A x for the walk's normalised adjacency; x and y have the operator's size and never alias.
using LinearOperator = std::function<void(std::span<const f64> x, std::span<f64> y)>;

// Eigen-decomposition of a dense symmetric k x k matrix.
struct EigenDecomposition {
  u32 k = 0;
  std::vector<f64> values;   // theta_i = final diagonal entry i
  std::vector<f64> vectors;  // row-major k x k; eigenvector i is column i
};

// Cyclic Jacobi with a fixed rotation order and sign convention: the random mixing of Ritz
// vectors later combines eigenvectors with their signs, so the convention is part of the result.
// `matrix` is row-major k x k and symmetric.
EigenDecomposition jacobi_eigen(std::vector<f64> matrix, u32 k);

// Lanczos on the lazy, centred operator w = (q + A q) / 2 - mean, with every new vector
// orthogonalised twice against the whole basis.
struct LanczosResult {
  u32 size = 0;            // operator size N
  u32 k = 0;               // number of basis vectors produced
  std::vector<f64> basis;  // k x N, row j = q_j
  std::vector<f64> alpha;  // k diagonal entries of T
  std::vector<f64> beta;   // off-diagonal entries of T (beta[j] couples q_j and q_{j+1})
  std::vector<f64> tridiagonal() const;  // T as a dense row-major k x k matrix
};

// Start vector from a SplitMix64 with the given state; runs at most m >= 1 steps.
LanczosResult lanczos(const LinearOperator& apply_a, u32 size, u32 m, u64 start_state);

// Up to min(rank, requested) orthonormal coefficient vectors of length `rank`, drawn from
// standard normals; degenerate draws fall back to unit vectors.
std::vector<std::vector<f64>> sample_ritz_subspace_coefficients(u32 rank, u32 requested, u64 seed);

struct ResistanceViewSettings {
  u32 columns = 0;       // g
  i32 basis_size = 16;   // diff-resview-m
  i32 sample = 0;        // diff-resview-sample
  i32 pool = 0;          // diff-resview-pool
  f64 lambda_cap = 0.0;  // diff-resview-lambda-cap
  bool no_inv_lambda = false;
  bool debug = false;  // diagnostics switch
};

// Writes the resistance columns. The operator acts on the star graph of `size` vertices whose
// first `node_ids.size()` entries are the compact nodes; column t of node i goes to
// coords[node_ids[i] * cols + first_col + t]. Columns that get no candidate are left untouched.
void resistance_view(const LinearOperator& apply_a, u32 size, std::span<const NodeId> node_ids,
                     const ResistanceViewSettings& settings, u64 seed0, std::span<f64> coords,
                     u32 cols, u32 first_col);

}  // namespace zarvel
