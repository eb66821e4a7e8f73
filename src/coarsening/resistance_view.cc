/*
 * Turns the smoothest directions of a linear operator into embedding columns for a set of nodes.
 * The main routine runs a Lanczos iteration on the halved, shifted operator, diagonalises the
 * small tridiagonal matrix that results, and lifts the eigenvectors with the lowest energy back to
 * full length. Those candidates may then be mixed by a random rotation and reduced to a random
 * subspace, before they are centred, scaled and written into the caller's coordinate rows. Vectors
 * and energies are replaced in step at each stage, so that entry t of one keeps describing entry t
 * of the other. Randomness comes from streams derived from the caller's seed.
 */
#include "coarsening/resistance_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "util/check.h"
#include "util/diag.h"
#include "util/format.h"
#include "util/rng.h"

namespace zarvel {

namespace {

// SplitMix64 salts of the three random streams of this view.
constexpr u64 kLanczosSalt = 0xBF58476D1CE4E5B9ull;
constexpr u64 kRotationSalt = 0xA5A5A5A5A5A5A5A5ull;
constexpr u64 kSubspaceSalt = 0xC6BC279692B5CC83ull;

// Energies below this belong to the constant direction of the walk.
constexpr f64 kTrivialEnergy = 1e-9;

// The length comes from a, so b must hold at least as many entries.
f64 dot(std::span<const f64> a, std::span<const f64> b) {
  f64 s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// x -= <q, x> q
void project_out(std::span<const f64> q, std::span<f64> x) {
  // The coefficient is taken before x changes. Subtracting d * q removes the whole component only
  // if q has unit length, so callers normalise a vector before projecting against it.
  const f64 d = dot(q, x);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] -= d * q[i];
}

// Uniform entries in [-0.5, 0.5) from the stream.
f64 centred_uniform(SplitMix64& rng) {
  return static_cast<f64>(rng.next() >> 11) * 0x1.0p-53 - 0.5;
}

struct Candidate {
  f64 energy;
  std::vector<f64> vector;
};

// sum_j coef[j] * vectors[j]; terms with a zero coefficient are skipped.
std::vector<f64> combine(std::span<const f64> coef, const std::vector<std::vector<f64>>& vectors,
                         u32 size) {
  std::vector<f64> out(size, 0.0);
  for (std::size_t j = 0; j < coef.size(); ++j) {
    if (coef[j] == 0.0) continue;
    const auto& v = vectors[j];
    for (u32 i = 0; i < size; ++i) out[i] += coef[j] * v[i];
  }
  return out;
}

std::string sci17(f64 x) { return fmt_sci(x, 17); }

}  // namespace

// Cyclic Jacobi iteration: sweeps over the pairs above the diagonal and rotates each to zero until
// the matrix is numerically diagonal. t must be symmetric, since only its upper triangle is
// tested. Eigenvalues come back unsorted, with values[i] belonging to column i of the row-major
// vectors, so a caller that needs an order sorts indices.
EigenDecomposition jacobi_eigen(std::vector<f64> t, u32 k) {
  ZARVEL_CHECK(t.size() == static_cast<std::size_t>(k) * k,
               "jacobi_eigen: matrix has {} entries for k = {}", t.size(), k);
  std::vector<f64> v(static_cast<std::size_t>(k) * k, 0.0);
  for (u32 i = 0; i < k; ++i) v[i * k + i] = 1.0;
  auto at = [k](std::vector<f64>& a, u32 r, u32 c) -> f64& { return a[r * k + c]; };

  constexpr int kMaxSweeps = 60;
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    f64 off = 0.0;
    for (u32 p = 0; p < k; ++p) {
      for (u32 q = p + 1; q < k; ++q) off += at(t, p, q) * at(t, p, q);
    }
    // The sum holds squares, so this stops once the off-diagonal norm is below 1e-12. If the
    // sweeps run out first, the diagonal is returned as it stands.
    if (off < 1e-24) break;
    for (u32 p = 0; p + 1 < k; ++p) {
      for (u32 q = p + 1; q < k; ++q) {
        const f64 tpq = at(t, p, q);
        if (std::abs(tpq) < 1e-15) continue;
        // This angle makes the rotated entry (p, q) vanish. With both diagonal entries 0.5 and tpq
        // 0.25, atan2(0.5, 0) gives phi = pi/4, and the diagonal becomes 0.25 and 0.75. Using
        // atan2 also covers equal diagonal entries, where a quotient would divide by zero.
        const f64 phi = 0.5 * std::atan2(2.0 * tpq, at(t, q, q) - at(t, p, p));
        const f64 c = std::cos(phi);
        const f64 s = std::sin(phi);
        for (u32 r = 0; r < k; ++r) {  // columns p and q of T
          const f64 a = at(t, r, p);
          const f64 b = at(t, r, q);
          at(t, r, p) = c * a - s * b;
          at(t, r, q) = s * a + c * b;
        }
        for (u32 col = 0; col < k; ++col) {  // rows p and q of T
          const f64 a = at(t, p, col);
          const f64 b = at(t, q, col);
          at(t, p, col) = c * a - s * b;
          at(t, q, col) = s * a + c * b;
        }
        // V takes the column rotation only; that accumulates the product of the rotations, whose
        // columns end up as the eigenvectors.
        for (u32 r = 0; r < k; ++r) {  // columns p and q of V
          const f64 a = at(v, r, p);
          const f64 b = at(v, r, q);
          at(v, r, p) = c * a - s * b;
          at(v, r, q) = s * a + c * b;
        }
      }
    }
  }
  EigenDecomposition out;
  out.k = k;
  out.values.resize(k);
  for (u32 i = 0; i < k; ++i) out.values[i] = at(t, i, i);
  out.vectors = std::move(v);
  return out;
}

// Expands the two diagonals into a dense symmetric k x k matrix. For k = 3, alpha lands at 0, 4
// and 8, beta[0] at 1 and 3, beta[1] at 5 and 7.
std::vector<f64> LanczosResult::tridiagonal() const {
  std::vector<f64> t(static_cast<std::size_t>(k) * k, 0.0);
  for (u32 j = 0; j < k; ++j) {
    t[j * k + j] = alpha[j];
    if (j + 1 < k) {
      t[j * k + j + 1] = beta[j];
      t[(j + 1) * k + j] = beta[j];
    }
  }
  return t;
}

// Builds an orthonormal basis, one vector per row, in which (I + A) / 2 restricted to zero-mean
// vectors is tridiagonal. The result may have fewer than m rows, so callers must go by k.
LanczosResult lanczos(const LinearOperator& apply_a, u32 size, u32 m, u64 start_state) {
  ZARVEL_CHECK(m >= 1 && size >= 1, "lanczos: basis size {} for operator size {}", m, size);
  LanczosResult res;
  res.size = size;
  res.basis.assign(static_cast<std::size_t>(m) * size, 0.0);
  auto row = [&](u32 j) { return std::span<f64>(res.basis.data() + std::size_t{j} * size, size); };

  SplitMix64 rng(start_state);
  std::span<f64> q0 = row(0);
  for (u32 i = 0; i < size; ++i) q0[i] = centred_uniform(rng);
  const f64 mean0 = std::accumulate(q0.begin(), q0.end(), 0.0) / size;
  for (f64& x : q0) x -= mean0;
  // The floor keeps the division finite when centring leaves nothing, as it does for size 1.
  const f64 inv0 = 1.0 / std::sqrt(std::max(dot(q0, q0), 1e-20));
  for (f64& x : q0) x *= inv0;

  std::vector<f64> w(size);
  u32 k = m;
  for (u32 j = 0;; ++j) {
    std::span<const f64> qj = row(j);
    apply_a(qj, w);
    // The shift maps an eigenvalue a of A to (1 + a) / 2, so a spectrum in [-1, 1] lands in [0, 1]
    // and the smoothest directions sit at the top. Removing the mean afterwards keeps the constant
    // vector out of the basis.
    for (u32 i = 0; i < size; ++i) w[i] = (qj[i] + w[i]) * 0.5;
    const f64 mean = std::accumulate(w.begin(), w.end(), 0.0) / size;
    for (f64& x : w) x -= mean;
    res.alpha.push_back(dot(qj, w));
    // Alpha has to be read before this, as the projection removes the component along qj.
    // Projecting against every earlier row, twice, holds the basis orthogonal where rounding would
    // otherwise let converged directions return.
    for (int pass = 0; pass < 2; ++pass) {
      for (u32 i = 0; i <= j; ++i) project_out(row(i), w);
    }
    const f64 beta = std::sqrt(dot(w, w));
    res.beta.push_back(beta);
    if (j + 1 >= m) break;
    // The basis already spans an invariant subspace; going on would divide by a vanishing norm.
    if (beta < 1e-10) {
      k = j + 1;
      break;
    }
    std::span<f64> next = row(j + 1);
    for (u32 i = 0; i < size; ++i) next[i] = w[i] / beta;
  }
  res.k = k;
  res.basis.resize(static_cast<std::size_t>(k) * size);
  // Each beta couples two neighbouring rows, so k rows need k - 1; the last residual norm has no
  // partner.
  res.beta.resize(k > 0 ? k - 1 : 0);
  return res;
}

// Draws normal vectors and orthonormalises them one after another, giving at most min(rank,
// requested) coefficient rows.
std::vector<std::vector<f64>> sample_ritz_subspace_coefficients(u32 rank, u32 requested, u64 seed) {
  std::vector<std::vector<f64>> accepted;
  const u32 wanted = std::min(rank, requested);
  SplitMix64 rng(seed);
  std::vector<f64> v(rank);
  auto orthogonalise = [&](std::vector<f64>& x) {
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& a : accepted) project_out(a, x);
    }
    return std::sqrt(dot(x, x));
  };
  for (u32 t = 0; t < wanted; ++t) {
    for (u32 i = 0; i < rank; ++i) v[i] = rng.standard_normal();
    f64 norm = orthogonalise(v);
    if (norm < 1e-12) {
      bool found = false;
      // A draw that vanished is replaced by the first unit axis with something left. With rank 4
      // and 3 rows accepted, the squared remainders of the axes sum to 1, so one of them has norm
      // at least 0.5.
      for (u32 e = 0; e < rank && !found; ++e) {
        std::fill(v.begin(), v.end(), 0.0);
        v[e] = 1.0;
        norm = orthogonalise(v);
        found = norm >= 1e-12;
      }
      if (!found) break;
    }
    for (f64& x : v) x /= norm;
    accepted.push_back(v);
  }
  return accepted;
}

void resistance_view(const LinearOperator& apply_a, u32 size, std::span<const NodeId> node_ids,
                     const ResistanceViewSettings& settings, u64 seed0, std::span<f64> coords,
                     u32 cols, u32 first_col) {
  const u32 g = settings.columns;
  const u32 n = static_cast<u32>(node_ids.size());
  // Too few nodes leave coords untouched. As size covers at least the nodes, passing this test
  // also keeps size - 4 below from wrapping around.
  if (g == 0 || n <= g + 4) return;
  const u32 m0 = static_cast<u32>(std::max(settings.basis_size, 4));
  const u32 m = std::min(m0, (size - 4) / 2);
  if (m <= g + 2) return;
  const u32 sample = static_cast<u32>(std::max(settings.sample, 0));
  const u32 pool = static_cast<u32>(std::max(settings.pool, 0));
  const f64 cap = settings.lambda_cap;

  const LanczosResult basis = lanczos(apply_a, size, m, seed0 ^ kLanczosSalt);
  const u32 k = basis.k;
  const EigenDecomposition eig = jacobi_eigen(basis.tridiagonal(), k);

  std::vector<u32> order(k);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](u32 a, u32 b) { return eig.values[a] > eig.values[b]; });

  // Candidates in ascending energy: Ritz vectors of the smoothest non-constant directions.
  const u32 limit = pool >= 1 ? pool : g;
  std::vector<f64> energies;
  std::vector<std::vector<f64>> vectors;
  for (u32 i : order) {
    if (vectors.size() >= limit) break;
    // Energy is (1 - a) / 2 for an eigenvalue a of A: 0.8 becomes 0.9 after the shift and 0.1
    // here. Descending eigenvalues thus mean ascending energies, which is why exceeding the cap
    // ends the loop while a trivial energy is merely skipped.
    const f64 lambda = 1.0 - eig.values[i];
    if (cap > 0.0 && lambda > cap) break;
    if (lambda < kTrivialEnergy) continue;
    std::vector<f64> x(size, 0.0);
    for (u32 j = 0; j < k; ++j) {
      const f64 c = eig.vectors[j * k + i];
      if (c == 0.0) continue;
      const f64* q = basis.basis.data() + std::size_t{j} * size;
      for (u32 r = 0; r < size; ++r) x[r] += c * q[r];
    }
    energies.push_back(lambda);
    vectors.push_back(std::move(x));
  }

  // Random rotation of the candidates.
  const u32 c = static_cast<u32>(vectors.size());
  if (sample != 0 && c >= 2) {
    SplitMix64 rng(seed0 ^ kRotationSalt);
    std::vector<std::vector<f64>> r(c, std::vector<f64>(c));
    for (auto& rowv : r) {
      for (f64& x : rowv) x = centred_uniform(rng);
    }
    for (u32 i = 0; i < c; ++i) {
      for (u32 j = 0; j < i; ++j) project_out(r[j], r[i]);
      const f64 norm = std::sqrt(std::max(dot(r[i], r[i]), 1e-20));
      for (f64& x : r[i]) x /= norm;
    }
    std::vector<std::vector<f64>> rotated(c);
    std::vector<f64> rotated_energy(c, 0.0);
    for (u32 i = 0; i < c; ++i) {
      rotated[i] = combine(r[i], vectors, size);
      // The squared coefficients of a unit row sum to 1, so this is a weighted mean: row (0.6,
      // 0.8) over energies 0.1 and 0.2 gives 0.164.
      for (u32 j = 0; j < c; ++j) rotated_energy[i] += r[i][j] * r[i][j] * energies[j];
    }
    vectors = std::move(rotated);
    energies = std::move(rotated_energy);
  }

  // Random subspace of the candidate pool; its lines are part of the run's normal output.
  if (pool >= 1) {
    const u64 seed_s = seed0 ^ kSubspaceSalt;
    const u32 rank = static_cast<u32>(vectors.size());
    const auto coeffs = sample_ritz_subspace_coefficients(rank, g, seed_s);
    std::string line = fmt::format(
        "[ritz-subspace] seed={} rank={} requested={} output={} pool_limit={} lambda_cap={} "
        "lambdas:",
        seed_s, rank, g, coeffs.size(), pool, fmt_real(cap));
    for (f64 e : energies) line += " " + sci17(e);
    line += '\n';
    write_diagnostic(line);

    std::vector<std::vector<f64>> directions;
    std::vector<f64> direction_energy;
    std::vector<f64> av(size);
    for (std::size_t t = 0; t < coeffs.size(); ++t) {
      const auto& cv = coeffs[t];
      std::vector<f64> v(size, 0.0);
      f64 projected = 0.0;
      for (u32 j = 0; j < rank; ++j) {
        for (u32 i = 0; i < size; ++i) v[i] += cv[j] * vectors[j][i];
        projected += cv[j] * cv[j] * energies[j];
      }
      const f64 vv = dot(v, v);
      f64 rq = 0.0;
      if (vv > 1e-20) {
        apply_a(v, av);
        // Measured through the operator in the same units as the candidate energies; this value,
        // not the projected one, scales the column later.
        rq = 0.5 * (1.0 - dot(v, av) / vv);
      }
      std::string dline =
          fmt::format("[ritz-subspace-direction] column={} rq={} projected_rq={} coefficients:", t,
                      sci17(rq), sci17(projected));
      for (f64 x : cv) dline += " " + sci17(x);
      dline += '\n';
      write_diagnostic(dline);
      directions.push_back(std::move(v));
      direction_energy.push_back(rq);
    }
    vectors = std::move(directions);
    energies = std::move(direction_energy);
  }

  // Columns: centred node part, unit population variance, sign fixed by the node sum.
  const u32 used = std::min<u32>(g, static_cast<u32>(vectors.size()));
  for (u32 t = 0; t < used; ++t) {
    const auto& x = vectors[t];
    f64 sum = 0.0;
    for (u32 i = 0; i < n; ++i) sum += x[i];
    const f64 mu = sum / n;
    f64 var = 0.0;
    for (u32 i = 0; i < n; ++i) var += (x[i] - mu) * (x[i] - mu);
    var /= n;
    f64 s = var <= 1e-20 ? 1e-10 : std::sqrt(var);
    // An eigenvector's sign is arbitrary; flipping x flips its sum too, so the written column
    // stays the same.
    const f64 sign = sum >= 0.0 ? 1.0 : -1.0;
    // Dividing by the root of the energy weights squared distances by 1 / energy, as effective
    // resistance does. An energy of 0.04 gives a column with standard deviation 5.
    if (!settings.no_inv_lambda) s *= std::sqrt(energies[t]);
    const f64 scale = sign / s;
    for (u32 i = 0; i < n; ++i) {
      coords[std::size_t{node_ids[i]} * cols + first_col + t] = scale * (x[i] - mu);
    }
  }

  // Lists the energies of the whole basis, including those skipped as trivial or cut by the cap.
  if (settings.debug) {
    std::string line = fmt::format("[diff-resview] n={} m={} used={} lambdas:", size, k, used);
    for (u32 i : order) line += " " + fmt_sci(1.0 - eig.values[i], 3);
    line += '\n';
    write_diagnostic(line);
  }
}

}  // namespace zarvel
