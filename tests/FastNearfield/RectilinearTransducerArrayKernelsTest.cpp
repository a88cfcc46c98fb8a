// Every merge kernel of the GPU array unit, launched directly on device
// buffers, against the naive sum of its form.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <vector>

#include "FastNearfield/RectilinearTransducerArrayKernels.h"
#include "MergeReference.h"
#include "qvcuda/host.h"
#include "qvcuda/portable.h"
#include "support/CudaTest.h"

namespace {

using namespace mergeref;

// A device copy of a float vector, freed at the end of the scope.
class DeviceFloats {
public:
    // Allocation and copy failures are recorded as non-fatal expectations, so a failed setup shows
    // up as a test failure while the test keeps running.
    explicit DeviceFloats(std::vector<float> const& host) : n_(host.size())
    {
        EXPECT_EQ(cudaSuccess, cudaMalloc(&ptr_, n_ * sizeof(float)));
        EXPECT_EQ(cudaSuccess, cudaMemcpy(ptr_, host.data(), n_ * sizeof(float), cudaMemcpyHostToDevice));
    }
    // Copying is deleted because the destructor frees ptr_; two copies would free the same device
    // buffer twice.
    DeviceFloats(DeviceFloats const&) = delete;
    DeviceFloats& operator=(DeviceFloats const&) = delete;
    ~DeviceFloats() { (void)cudaFree(ptr_); }
    float* f() const { return static_cast<float*>(ptr_); }
    // The same buffer viewed as complex values, so a vector of 2n floats serves as n interleaved
    // complex points for the interleaved kernels.
    Complex* c() const { return static_cast<Complex*>(ptr_); }
    // Copies all n_ floats back, including any the kernel did not write, so callers compare only
    // the part a kernel fills.
    std::vector<float> host() const
    {
        std::vector<float> v(n_);
        EXPECT_EQ(cudaSuccess, cudaMemcpy(v.data(), ptr_, n_ * sizeof(float), cudaMemcpyDeviceToHost));
        return v;
    }

private:
    void* ptr_ = nullptr;
    size_t n_;
};

// Fixture whose teardown requires that no launch error is pending and that qvcuda reports no live
// allocations, checked before the base teardown runs.
class MergeKernels : public CudaHandlerTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(cudaSuccess, cudaGetLastError());
        EXPECT_EQ(0u, qvcuda::liveAllocations());
        CudaHandlerTest::TearDown();
    }
};

// Output and element field of the per-point and tiled kernels.
const int sx = 21, sy = 18, sz = 2, ax = 3, ay = 4, aox = 2, aoy = 3;

// A launch of n points on one-dimensional blocks over a two-dimensional grid.
dim3 pointGrid(int n, int threads) { return dim3(unsigned((n + 2 * threads - 1) / (2 * threads)), 2, 1); }

// The four per-point kernels are launched with the same shifts and pitches and must all equal the
// mirrored reference, at two block sizes.
TEST_F(MergeKernels, PerPointKernelsAreTheMirroredShiftedSum)
{
    int const shx = 3, shy = -2;
    // |x - shx - i aox| reaches 7, |y - shy - j aoy| reaches 19.
    Field const F(sx + 3, sy + 2, sz);
    // One phase term per element: ax * ay = 12 terms.
    std::vector<float> const p = phaseTerms(ax * ay);
    DeviceFloats const dF(F.v), dRe(F.real()), dIm(F.imag()), dP(p);
    // Despite its name this buffer holds 9.0, so every output point must be overwritten; a kernel
    // that skipped a point or added into it would leave 9 or ref + 9 there.
    std::vector<float> const zeros(2 * size_t(sx) * sy * sz, 9.0f);
    // n = 21 * 18 * 2 = 756 output points.
    int const n = sx * sy * sz;
    Sum const ref = mirrored(F, p, sx, sy, sz, ax, ay, aox, aoy, shx, shy);
    // pointGrid(756, 64) gives (883 / 128, 2) = (6, 2) blocks, so 768 threads; pointGrid(756, 256)
    // gives (2, 2) blocks, so 1024 threads, both covering the 756 points.
    for (int threads : {64, 256}) {
        SCOPED_TRACE(threads);
        DeviceFloats o1(zeros), o2(zeros), o3(zeros), o4(zeros);
        dim3 const g = pointGrid(n, threads), b(unsigned(threads), 1, 1);
        QV_LAUNCH(mergeDataInterleaved, g, b)
        (o1.c(), dF.c(), sx, sy, sz, F.nx, F.ny, F.nz, dP.c(), ax, ay, aox, aoy, shx, shy);
        QV_LAUNCH(mergeData2Interleaved, g, b)
        (o2.c(), dF.c(), sx, sy, sz, F.nx, F.ny, F.nz, dP.c(), ax, ay, aox, aoy, shx, shy);
        // Split kernels: real parts in o3, imaginary parts in o4.
        QV_LAUNCH(mergeData, g, b)
        (o3.f(), o4.f(), dRe.f(), dIm.f(), sx, sy, sz, F.nx, F.ny, F.nz, dP.c(), ax, ay, aox, aoy, shx, shy);
        expectSum(ref, o1.host(), "mergeDataInterleaved");
        expectSum(ref, o2.host(), "mergeData2Interleaved");
        std::vector<float> const re = o3.host(), im = o4.host();
        // The split kernels fill n floats in each buffer while the buffers hold 2n, so only the
        // first n of each are interleaved into n complex values.
        expectSum(ref, interleave({re.begin(), re.begin() + n}, {im.begin(), im.begin() + n}), "mergeData");
        // mergeData2 reuses o3 and o4, which still hold mergeData's result.
        QV_LAUNCH(mergeData2, g, b)
        (o3.f(), o4.f(), dRe.f(), dIm.f(), sx, sy, sz, F.nx, F.ny, F.nz, dP.c(), ax, ay, aox, aoy, shx, shy);
        std::vector<float> const re2 = o3.host(), im2 = o4.host();
        expectSum(ref, interleave({re2.begin(), re2.begin() + n}, {im2.begin(), im2.begin() + n}), "mergeData2");
    }
}

// Pitches 5 and 7 are passed, yet the reference uses pitch 1 in both directions, so the check
// passes only if this kernel's result does not depend on those pitch arguments.
TEST_F(MergeKernels, OrganizedKernelUsesPitchOne)
{
    int const shx = -1, shy = 2;
    Field const F(sx + 3, sy + 4, sz);
    std::vector<float> const p = phaseTerms(ax * ay);
    DeviceFloats const dF(F.v), dP(p), out(std::vector<float>(2 * size_t(sx) * sy * sz));
    int const n = sx * sy * sz;
    QV_LAUNCH(mergeDataOrganizedInterleaved, pointGrid(n, 128), dim3(128, 1, 1))
    (out.c(), dF.c(), sx, sy, sz, F.nx, F.ny, F.nz, dP.c(), ax, ay, 5, 7, shx, shy);
    expectSum(mirrored(F, p, sx, sy, sz, ax, ay, 1, 1, shx, shy), out.host(), "mergeDataOrganizedInterleaved");
}

// A single block of 256 threads must cover more elements than it has threads, so the phase terms
// are taken in two rounds.
TEST_F(MergeKernels, StagedKernelsTakeThePhaseTermsInChunksOf256)
{
    // 17 x 16 = 272 elements: two chunks, the second of 16 terms.
    int const bx = 17, by = 16, tx = 9, ty = 7, tz = 1;
    Field const F(tx + bx, ty + by, tz);
    std::vector<float> const p = phaseTerms(bx * by);
    DeviceFloats const dF(F.v), dRe(F.real()), dIm(F.imag()), dP(p);
    // One interleaved output of 2 * 63 floats and split outputs of 63 floats each, for the 9 x 7 x
    // 1 points.
    DeviceFloats o(std::vector<float>(2 * tx * ty)), oRe(std::vector<float>(tx * ty)), oIm(std::vector<float>(tx * ty));
    // Shifts of -17 and -16 with pitch 1 keep every index in range: x + 17 - i runs from 1 (x = 0,
    // i = 16) to 25 (x = 8, i = 0), below F.nx = 26.
    Sum const ref = mirrored(F, p, tx, ty, tz, bx, by, 1, 1, -bx, -by);
    QV_LAUNCH(mergeData2Interleaved, dim3(1, 1, 1), dim3(256, 1, 1))
    (o.c(), dF.c(), tx, ty, tz, F.nx, F.ny, F.nz, dP.c(), bx, by, 1, 1, -bx, -by);
    expectSum(ref, o.host(), "mergeData2Interleaved");
    QV_LAUNCH(mergeData2, dim3(1, 1, 1), dim3(256, 1, 1))
    (oRe.f(), oIm.f(), dRe.f(), dIm.f(), tx, ty, tz, F.nx, F.ny, F.nz, dP.c(), bx, by, 1, 1, -bx, -by);
    expectSum(ref, interleave(oRe.host(), oIm.host()), "mergeData2");
}

TEST_F(MergeKernels, TiledKernelsAreTheirSums)
{
    struct Case {
        int sx, sy, sz, ax, ay, aox, aoy;
    };
    // Partial tiles, pitches above 1, and the 20 x 20 tile.
    Case const cases[] = {{21, 18, 2, 3, 4, 2, 3}, {40, 9, 1, 5, 2, 1, 1}, {17, 19, 1, 20, 20, 1, 1}};
    for (Case const& c : cases) {
        // The field reaches the farthest element of each point: for the first case 21 + 2 * 2 = 25
        // by 18 + 3 * 3 = 27.
        Field const F(c.sx + (c.ax - 1) * c.aox, c.sy + (c.ay - 1) * c.aoy, c.sz);
        std::vector<float> const p = phaseTerms(c.ax * c.ay);
        DeviceFloats const dF(F.v), dP(p);
        std::vector<float> const zeros(2 * size_t(c.sx) * c.sy * c.sz);
        // One tile spans 16 * pitch points: the first case gives (21 + 31) / 32 = 1 by (18 + 47) /
        // 48 = 1 tiles, the second (40 + 15) / 16 = 3 by 1, the third 2 by 2.
        int const nbx = (c.sx + 16 * c.aox - 1) / (16 * c.aox), nby = (c.sy + 16 * c.aoy - 1) / (16 * c.aoy);
        dim3 const b(16, 16, 1);
        // One block per tile and plane, and a grid of 2 x 2 blocks that each
        // stride over several tiles or planes, reusing their shared tile.
        for (dim3 const g : {dim3(unsigned(nbx * nby), unsigned(c.sz * c.aox * c.aoy), 1), dim3(2, 2, 1)}) {
            SCOPED_TRACE(testing::Message() << c.ax << "x" << c.ay << " elements, grid " << g.x << "x" << g.y);
            DeviceFloats o3(zeros), o4(zeros), o5(zeros);
            QV_LAUNCH(mergeData5Interleaved, g, b)
            (o5.c(), dF.c(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, dP.c(), c.ax, c.ay, c.aox, c.aoy);
            QV_LAUNCH(mergeData3Interleaved, g, b)
            (o3.c(), dF.c(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, dP.c(), c.ax, c.ay, c.aox, c.aoy);
            QV_LAUNCH(mergeData4Interleaved, g, b)
            (o4.c(), dF.c(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, dP.c(), c.ax, c.ay, c.aox, c.aoy);
            // mergeData5Interleaved is held to the forward sum, the other two tiled kernels to the
            // mirrored one.
            expectSum(forward(F, p, c.sx, c.sy, c.sz, c.ax, c.ay, c.aox, c.aoy), o5.host(), "mergeData5Interleaved");
            Sum const ref = mirrored(F, p, c.sx, c.sy, c.sz, c.ax, c.ay, c.aox, c.aoy);
            expectSum(ref, o3.host(), "mergeData3Interleaved");
            expectSum(ref, o4.host(), "mergeData4Interleaved");
            // The 20 x 20 case skips the split kernel; it is launched here with both shifts zero.
            if (c.ax <= 11) {
                DeviceFloats const dRe(F.real()), dIm(F.imag());
                // The split outputs hold one float per point, half the interleaved size.
                std::vector<float> const half(zeros.size() / 2);
                DeviceFloats oRe(half), oIm(half);
                QV_LAUNCH(mergeData3, g, b)
                (oRe.f(), oIm.f(), dRe.f(), dIm.f(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, dP.c(), c.ax, c.ay, c.aox,
                 c.aoy, 0, 0);
                expectSum(ref, interleave(oRe.host(), oIm.host()), "mergeData3");
            }
        }
    }
}
// Row kernels get one block per row and plane, column kernels one per column and plane, each of
// 512 threads, more than the 37 points of a row or the 5 of a column.
TEST_F(MergeKernels, RowAndColumnKernelsAreTheirSums)
{
    int const rx = 37, ry = 5, rz = 2, n = 4, pitch = 3;
    Field const F(rx + 2, ry + 1, rz);
    std::vector<float> const p = phaseTerms(n);
    DeviceFloats const dF(F.v), dP(p);
    std::vector<float> const zeros(2 * size_t(rx) * ry * rz);
    DeviceFloats o1(zeros), o2(zeros), o3(zeros);
    dim3 const rows(ry, rz, 1), columns(rx, rz, 1), b(512, 1, 1);
    // The trailing 99s sit in slots the reference ignores, and 1D_2y also gets 99 as its pitch
    // while its reference uses pitch 1, so passing shows the results do not depend on those
    // arguments.
    QV_LAUNCH(mergeDataInterleaved1D_2x, rows, b)(o1.c(), dF.c(), rx, ry, rz, F.nx, F.ny, F.nz, dP.c(), n, pitch, 99);
    QV_LAUNCH(mergeDataInterleaved1D_2xTransposed, rows, b)
    (o2.c(), dF.c(), rx, ry, rz, F.nx, F.ny, F.nz, dP.c(), n, pitch, 99);
    QV_LAUNCH(mergeDataInterleaved1D_2y, columns, b)(o3.c(), dF.c(), rx, ry, rz, F.nx, F.ny, F.nz, dP.c(), n, 99, 99);
    // n elements along x at pitch 3 and a single element along y.
    Sum const alongX = mirrored(F, p, rx, ry, rz, n, 1, pitch, 0);
    expectSum(alongX, o1.host(), "mergeDataInterleaved1D_2x");
    // Transposed: y fastest within each z plane.
    std::vector<float> const t = o2.host();
    std::vector<float> back(t.size());
    // Reorders the transposed result into x-fastest order: x = 1, y = 2, z = 0 is read from t[2 *
    // (1 * 5 + 2)] = t[14] and stored at back[2 * (1 + 37 * 2)] = back[150].
    for (int z = 0; z < rz; ++z)
        for (int y = 0; y < ry; ++y)
            for (int x = 0; x < rx; ++x)
                for (int c = 0; c < 2; ++c)
                    back[2 * size_t(x + rx * (y + ry * z)) + size_t(c)] =
                        t[2 * (size_t(z) * rx * ry + size_t(x) * ry + size_t(y)) + size_t(c)];
    expectSum(alongX, back, "mergeDataInterleaved1D_2xTransposed");
    expectSum(mirrored(F, p, rx, ry, rz, 1, n, 0, 1), o3.host(), "mergeDataInterleaved1D_2y");

    // Two y passes of pitch 2 add up on the same output.
    Field const G(rx, 9, rz, 3);
    std::vector<float> const q = phaseTerms(3, 11);
    DeviceFloats const dG(G.v), dQ(q), sum(std::vector<float>(2 * size_t(rx) * 9 * rz));
    // Both launches write into the same zero-filled buffer, so the expected result is the one-pass
    // sum taken twice.
    QV_LAUNCH(mergeDataInterleaved1D_2ySum, columns, b)(sum.c(), dG.c(), rx, 9, rz, G.nx, G.ny, G.nz, dQ.c(), 3, 2, 99);
    QV_LAUNCH(mergeDataInterleaved1D_2ySum, columns, b)(sum.c(), dG.c(), rx, 9, rz, G.nx, G.ny, G.nz, dQ.c(), 3, 2, 99);
    // The sum is linear in the phase terms, so doubling the terms gives the reference for two
    // passes.
    std::vector<float> twice = q;
    for (float& v : twice) v *= 2.0f;
    expectSum(mirrored(G, twice, rx, 9, rz, 1, 3, 0, 2), sum.host(), "mergeDataInterleaved1D_2ySum");
}

TEST_F(MergeKernels, PointKernelOfTheOneDimensionalMergeIgnoresItsPitch)
{
    int const n = 5, shx = -2;
    Field const F(sx + 2, sy, sz);
    std::vector<float> const p = phaseTerms(n);
    DeviceFloats const dF(F.v), dP(p), out(std::vector<float>(2 * size_t(sx) * sy * sz));
    // Pitch 7 is passed while the reference uses pitch 1, and shx = -2 keeps |x + 2 - i| at most
    // 22, inside F.nx = 23.
    QV_LAUNCH(mergeDataInterleaved1D, pointGrid(sx * sy * sz, 512), dim3(512, 1, 1))
    (out.c(), dF.c(), sx, sy, sz, F.nx, F.ny, F.nz, dP.c(), n, 7, shx);
    expectSum(mirrored(F, p, sx, sy, sz, n, 1, 1, 0, shx, 0), out.host(), "mergeDataInterleaved1D");
}

}  // namespace
