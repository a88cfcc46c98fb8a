#ifndef QV_TESTS_FASTNEARFIELD_MERGEREFERENCE_H
#define QV_TESTS_FASTNEARFIELD_MERGEREFERENCE_H

// Naive array sums for the merge tests: element fields with values that show
// any wrong index, the sum of each merge written out term by term in double,
// and the comparison of a single-precision result with it.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace mergeref {

typedef std::complex<double> cd;

// An element field of nx x ny x nz complex samples, interleaved floats, with
// pseudo-random values (no symmetry a wrong or mirrored index could hide in).
struct Field {
    int nx, ny, nz;
    std::vector<float> v;

    Field(int nx_, int ny_, int nz_, unsigned seed = 1) : nx(nx_), ny(ny_), nz(nz_), v(2 * size_t(nx_) * ny_ * nz_)
    {
        unsigned s = seed * 2654435761u + 12345u;
        for (float& f : v) {
            s = s * 1664525u + 1013904223u;
            f = float(int(s >> 9) % 2001 - 1000) / 1000.0f;
        }
    }
    // The sample at (x, y, z); a sum that reads outside the field is a fault of the test.
    cd at(long long x, long long y, long long z) const
    {
        if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) throw std::out_of_range("element field");
        size_t const k = 2 * size_t(x + nx * (y + ny * z));
        return cd(v[k], v[k + 1]);
    }
    std::vector<float> real() const { return part(0); }
    std::vector<float> imag() const { return part(1); }

private:
    std::vector<float> part(int which) const
    {
        std::vector<float> r(v.size() / 2);
        for (size_t i = 0; i < r.size(); ++i) r[i] = v[2 * i + size_t(which)];
        return r;
    }
};

// n complex phase terms, interleaved floats.
inline std::vector<float> phaseTerms(int n, unsigned seed = 7) { return Field(n, 1, 1, seed).v; }

inline cd term(std::vector<float> const& p, int k) { return cd(p[2 * size_t(k)], p[2 * size_t(k) + 1]); }

// A reference field: the sum at every point and the sum of the magnitudes of
// its terms (the scale of its rounding error).
struct Sum {
    std::vector<cd> value;
    std::vector<double> scale;
};

// terms(x, y, z, add) calls add(F, p) for every term of output point (x, y, z).
template <class Terms>
Sum reference(int sx, int sy, int sz, Terms terms)
{
    Sum s;
    for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x) {
                cd v = 0;
                double m = 0;
                terms(x, y, z, [&](cd F, cd p) {
                    v += F * p;
                    m += std::abs(F) * std::abs(p);
                });
                s.value.push_back(v);
                s.scale.push_back(m);
            }
    return s;
}

// sum over j < ay, i < ax of F(|x - shx - i aox|, |y - shy - j aoy|, z) p[j ax + i].
inline Sum mirrored(Field const& F, std::vector<float> const& p, int sx, int sy, int sz, int ax, int ay, int aox,
                    int aoy, int shx = 0, int shy = 0)
{
    return reference(sx, sy, sz, [&](int x, int y, int z, auto add) {
        for (int j = 0; j < ay; ++j)
            for (int i = 0; i < ax; ++i)
                add(F.at(std::llabs(x - shx - (long long)i * aox), std::llabs(y - shy - (long long)j * aoy), z),
                    term(p, j * ax + i));
    });
}

// sum over j < ay, i < ax of F(x + i aox, y + j aoy, z) p[j ax + i].
inline Sum forward(Field const& F, std::vector<float> const& p, int sx, int sy, int sz, int ax, int ay, int aox,
                   int aoy)
{
    return reference(sx, sy, sz, [&](int x, int y, int z, auto add) {
        for (int j = 0; j < ay; ++j)
            for (int i = 0; i < ax; ++i) add(F.at(x + i * aox, y + j * aoy, z), term(p, j * ax + i));
    });
}

// The result of a merge (interleaved floats) equals the sum within float rounding.
inline void expectSum(Sum const& ref, std::vector<float> const& got, const char* what)
{
    ASSERT_EQ(2 * ref.value.size(), got.size()) << what;
    int bad = 0;
    for (size_t k = 0; k < ref.value.size(); ++k) {
        cd const g(got[2 * k], got[2 * k + 1]);
        if (std::abs(g - ref.value[k]) > 2e-6 * ref.scale[k] + 1e-30 && ++bad <= 5)
            ADD_FAILURE() << what << ": point " << k << " " << g << " vs " << ref.value[k];
    }
    EXPECT_EQ(0, bad) << what;
}

// Split parts joined into interleaved floats.
inline std::vector<float> interleave(std::vector<float> const& re, std::vector<float> const& im)
{
    std::vector<float> v(2 * re.size());
    for (size_t i = 0; i < re.size(); ++i) {
        v[2 * i] = re[i];
        v[2 * i + 1] = im[i];
    }
    return v;
}

}  // namespace mergeref

#endif
