// The FFT library when an allocation fails: an entry point that cannot have
// the memory it needs answers CUFFT_ALLOC_FAILED and leaves its handles as
// they were; no exception leaves it. This program replaces operator new with
// one that fails every allocation of a thread while asked to. FFTW allocates
// with malloc, which is left alone: its planner ends the process when its
// malloc fails.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <cufft.h>

#include "qvcufft/host.h"
#include "support/FailingNew.h"
#include "support/Python.h"

namespace {

// While set, every operator new of the thread fails.
thread_local bool noMemory = false;

}  // namespace

bool newFails() { return noMemory; }

namespace {

// The result of f() while no operator new of this thread succeeds; -1 when an
// exception leaves it.
template <class F>
int withoutMemory(F const& f)
{
    noMemory = true;
    int result = -1;
    try {
        result = f();
    } catch (...) {
    }
    noMemory = false;
    return result;
}

// The first call of a process, which sets the library up: refused for want
// of memory, and the library set up by the next call.
TEST(CufftFailingAllocation, FirstCallOfAProcessWithoutMemory)
{
    std::string said;
    int const status = qvtest::inChild(
        [] {
            cufftHandle plan = 77;
            int const refused = withoutMemory([&] { return cufftPlan2d(&plan, 4, 4, CUFFT_C2C); });
            int const made = cufftPlan2d(&plan, 4, 4, CUFFT_C2C);
            size_t const plans = qvcufft::livePlans();
            int const destroyed = cufftDestroy(plan);
            std::fprintf(stderr, "without memory %d, then %d, %zu plan(s), destroyed %d", refused, made, plans,
                         destroyed);
        },
        &said);
    EXPECT_EQ(0, status);
    EXPECT_EQ("without memory 2, then 0, 1 plan(s), destroyed 0", said);
}

TEST(CufftFailingAllocation, PlanWithoutMemoryIsRefusedAndLeavesTheHandleAlone)
{
    size_t const plans = qvcufft::livePlans();
    cufftHandle plan = 77;
    EXPECT_EQ(CUFFT_ALLOC_FAILED, withoutMemory([&] { return cufftPlan2d(&plan, 4, 4, CUFFT_C2C); }));
    EXPECT_EQ(77, plan);
    EXPECT_EQ(plans, qvcufft::livePlans());
    ASSERT_EQ(CUFFT_SUCCESS, cufftPlan2d(&plan, 4, 4, CUFFT_C2C));
    EXPECT_EQ(plans + 1, qvcufft::livePlans());
    EXPECT_EQ(CUFFT_SUCCESS, cufftDestroy(plan));
}

template <typename R>
struct Exec;
template <>
struct Exec<float> {
    static constexpr cufftType type = CUFFT_C2C;
    static cufftResult run(cufftHandle p, void* data, int dir)
    {
        return cufftExecC2C(p, static_cast<cufftComplex*>(data), static_cast<cufftComplex*>(data), dir);
    }
};
template <>
struct Exec<double> {
    static constexpr cufftType type = CUFFT_Z2Z;
    static cufftResult run(cufftHandle p, void* data, int dir)
    {
        return cufftExecZ2Z(p, static_cast<cufftDoubleComplex*>(data), static_cast<cufftDoubleComplex*>(data), dir);
    }
};

// The first transform of a plan keeps FFTW's plan in the handle: without
// memory it is refused and the data stay as they were; the next transform
// computes (a unit sample at (x0, y0) gives e^(-2 pi i (u x0 / nx + v y0 / ny)))
// and keeps the plan, so that the one after it needs no memory.
template <typename R>
void firstTransformWithoutMemory()
{
    int const nx = 4, ny = 6, x0 = 1, y0 = 2;
    size_t const n = size_t(nx) * ny, bytes = n * sizeof(std::complex<R>);
    std::vector<std::complex<R>> plane(n), sample(n);
    sample[size_t(x0 * ny + y0)] = 1;
    void* d = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&d, bytes));
    ASSERT_EQ(cudaSuccess, cudaMemcpy(d, sample.data(), bytes, cudaMemcpyHostToDevice));
    cufftHandle plan;
    ASSERT_EQ(CUFFT_SUCCESS, cufftPlan2d(&plan, nx, ny, Exec<R>::type));

    EXPECT_EQ(CUFFT_ALLOC_FAILED, withoutMemory([&] { return Exec<R>::run(plan, d, CUFFT_FORWARD); }));
    ASSERT_EQ(cudaSuccess, cudaMemcpy(plane.data(), d, bytes, cudaMemcpyDeviceToHost));
    EXPECT_EQ(sample, plane);

    EXPECT_EQ(CUFFT_SUCCESS, Exec<R>::run(plan, d, CUFFT_FORWARD));
    ASSERT_EQ(cudaSuccess, cudaMemcpy(plane.data(), d, bytes, cudaMemcpyDeviceToHost));
    double const pi = 3.14159265358979323846;
    for (int u = 0; u < nx; ++u)
        for (int v = 0; v < ny; ++v) {
            double const phase = -2 * pi * (double(u * x0) / nx + double(v * y0) / ny);
            std::complex<R> const got = plane[size_t(u * ny + v)];
            EXPECT_NEAR(std::cos(phase), double(got.real()), 1e-6) << u << ", " << v;
            EXPECT_NEAR(std::sin(phase), double(got.imag()), 1e-6) << u << ", " << v;
        }

    EXPECT_EQ(CUFFT_SUCCESS, withoutMemory([&] { return Exec<R>::run(plan, d, CUFFT_FORWARD); }));
    EXPECT_EQ(CUFFT_SUCCESS, withoutMemory([&] { return cufftDestroy(plan); }));
    cudaFree(d);
}

TEST(CufftFailingAllocation, FirstSinglePrecisionTransformWithoutMemory) { firstTransformWithoutMemory<float>(); }

TEST(CufftFailingAllocation, FirstDoublePrecisionTransformWithoutMemory) { firstTransformWithoutMemory<double>(); }

}  // namespace
