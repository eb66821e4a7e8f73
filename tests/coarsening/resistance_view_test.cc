#include "coarsening/resistance_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "util/rng.h"

namespace zarvel {
namespace {

using Dense = std::vector<f64>;  // row-major square matrix

Dense path_laplacian(u32 n) {
  Dense a(n * n, 0.0);
  for (u32 i = 0; i + 1 < n; ++i) {
    a[i * n + i] += 1;
    a[(i + 1) * n + i + 1] += 1;
    a[i * n + i + 1] = a[(i + 1) * n + i] = -1;
  }
  return a;
}

// Negated Laplacian of a random complete graph with positive weights: symmetric, rows sum to 0,
// so the constant vector is an eigenvector and its complement is invariant.
Dense random_negative_laplacian(u32 n, u64 seed) {
  SplitMix64 rng(seed);
  Dense a(n * n, 0.0);
  for (u32 i = 0; i < n; ++i) {
    for (u32 j = i + 1; j < n; ++j) a[i * n + j] = a[j * n + i] = 0.1 + rng.next_double();
  }
  for (u32 i = 0; i < n; ++i) {
    f64 s = 0;
    for (u32 j = 0; j < n; ++j) s += a[i * n + j];
    a[i * n + i] = -s;
  }
  return a;
}

LinearOperator dense_operator(const Dense& a, u32 n) {
  return [&a, n](std::span<const f64> x, std::span<f64> y) {
    for (u32 i = 0; i < n; ++i) {
      f64 s = 0;
      for (u32 j = 0; j < n; ++j) s += a[i * n + j] * x[j];
      y[i] = s;
    }
  };
}

std::vector<f64> sorted(std::vector<f64> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(JacobiEigen, KnownSpectraAndDecomposition) {
  struct Case {
    const char* name;
    Dense matrix;
    u32 k;
    std::vector<f64> eigenvalues;  // ascending
  };
  std::vector<Case> cases;
  {
    std::vector<f64> ev;
    for (u32 j = 0; j < 6; ++j) ev.push_back(2 - 2 * std::cos(std::numbers::pi * j / 6));
    cases.push_back({"path6", path_laplacian(6), 6, sorted(ev)});
  }
  cases.push_back({"diagonal", {3, 0, 0, 0, -1, 0, 0, 0, 2}, 3, {-1, 2, 3}});
  cases.push_back({"1x1", {4.5}, 1, {4.5}});
  // Star K_{1,3} adjacency: eigenvalues -sqrt(3), 0, 0, sqrt(3).
  cases.push_back({"star",
                   {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
                   4,
                   {-std::sqrt(3.0), 0, 0, std::sqrt(3.0)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EigenDecomposition eig = jacobi_eigen(c.matrix, c.k);
    const auto got = sorted(eig.values);
    for (u32 i = 0; i < c.k; ++i) EXPECT_NEAR(got[i], c.eigenvalues[i], 1e-12);
    // A V = V diag(theta) and V orthonormal.
    for (u32 r = 0; r < c.k; ++r) {
      for (u32 i = 0; i < c.k; ++i) {
        f64 av = 0;
        for (u32 j = 0; j < c.k; ++j) av += c.matrix[r * c.k + j] * eig.vectors[j * c.k + i];
        EXPECT_NEAR(av, eig.values[i] * eig.vectors[r * c.k + i], 1e-12);
        f64 vtv = 0;
        for (u32 j = 0; j < c.k; ++j) vtv += eig.vectors[j * c.k + r] * eig.vectors[j * c.k + i];
        EXPECT_NEAR(vtv, r == i ? 1.0 : 0.0, 1e-12);
      }
    }
  }
}

TEST(JacobiEigen, RotationSignConvention) {
  // phi = atan2(2, 0) / 2 = pi/4; columns (c p - s q, s p + c q) put (1, -1)/sqrt2 with
  // eigenvalue 1 in column 0 and (1, 1)/sqrt2 with eigenvalue 3 in column 1.
  const EigenDecomposition eig = jacobi_eigen({2, 1, 1, 2}, 2);
  const f64 h = std::sqrt(0.5);
  EXPECT_NEAR(eig.values[0], 1.0, 1e-15);
  EXPECT_NEAR(eig.values[1], 3.0, 1e-15);
  EXPECT_NEAR(eig.vectors[0], h, 1e-15);
  EXPECT_NEAR(eig.vectors[2], -h, 1e-15);
  EXPECT_NEAR(eig.vectors[1], h, 1e-15);
  EXPECT_NEAR(eig.vectors[3], h, 1e-15);
  // Reversed diagonal order: phi = atan2(2, -2) / 2 = 3pi/8.
  const EigenDecomposition rev = jacobi_eigen({3, 1, 1, 1}, 2);
  EXPECT_NEAR(rev.vectors[0], std::cos(3 * std::numbers::pi / 8), 1e-15);
  EXPECT_NEAR(rev.vectors[2], -std::sin(3 * std::numbers::pi / 8), 1e-15);
  EXPECT_NEAR(rev.values[0], 2 - std::sqrt(2.0), 1e-14);
}

TEST(Lanczos, RitzValuesMatchDenseSpectrumAndBasisIsOrthonormal) {
  const u32 n = 9;
  const Dense a = random_negative_laplacian(n, 5);
  // Lazy operator M = (I + A) / 2, diagonalised directly.
  Dense m(n * n);
  for (u32 i = 0; i < n * n; ++i) m[i] = 0.5 * a[i] + (i % (n + 1) == 0 ? 0.5 : 0.0);
  auto dense = sorted(jacobi_eigen(m, n).values);
  dense.pop_back();  // 1/2 for the constant vector, outside the centred Krylov space

  const LanczosResult lz = lanczos(dense_operator(a, n), n, n - 1, 77);
  ASSERT_EQ(lz.k, n - 1);
  for (u32 i = 0; i < lz.k; ++i) {
    for (u32 j = 0; j < lz.k; ++j) {
      f64 d = 0;
      for (u32 r = 0; r < n; ++r) d += lz.basis[i * n + r] * lz.basis[j * n + r];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-10) << i << "," << j;
    }
  }
  const auto ritz = sorted(jacobi_eigen(lz.tridiagonal(), lz.k).values);
  for (u32 i = 0; i < lz.k; ++i) EXPECT_NEAR(ritz[i], dense[i], 1e-9);
}

TEST(Lanczos, StopsEarlyOnInvariantSubspace) {
  // Complete graph: on the centred space A = -n I, so M is a multiple of the identity and the
  // Krylov space is one-dimensional.
  const u32 n = 6;
  Dense a(n * n, 1.0);
  for (u32 i = 0; i < n; ++i) a[i * n + i] = 1.0 - n;
  const LanczosResult lz = lanczos(dense_operator(a, n), n, 4, 3);
  EXPECT_EQ(lz.k, 1u);
  EXPECT_TRUE(lz.beta.empty());
  EXPECT_NEAR(lz.alpha[0], (1.0 - n) / 2, 1e-12);
}

TEST(RitzSubspace, OrthonormalDeterministicAndCapped) {
  const auto a = sample_ritz_subspace_coefficients(6, 4, 99);
  const auto b = sample_ritz_subspace_coefficients(6, 4, 99);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a, b);
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), 6u);
    for (std::size_t j = 0; j < a.size(); ++j) {
      f64 d = 0;
      for (u32 r = 0; r < 6; ++r) d += a[i][r] * a[j][r];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
    }
  }
  EXPECT_EQ(sample_ritz_subspace_coefficients(3, 5, 1).size(), 3u);
  EXPECT_TRUE(sample_ritz_subspace_coefficients(0, 5, 1).empty());
  // The first vector is the normalised first draw of the standard normal stream.
  SplitMix64 rng(99);
  std::vector<f64> draw(6);
  f64 norm = 0;
  for (f64& x : draw) {
    x = rng.standard_normal();
    norm += x * x;
  }
  for (u32 r = 0; r < 6; ++r) EXPECT_DOUBLE_EQ(a[0][r], draw[r] / std::sqrt(norm));
}

}  // namespace
}  // namespace zarvel
