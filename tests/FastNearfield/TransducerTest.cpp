/*
 * Tests the Transducer entry point that takes CUDA storage, with IndexSource supplying known
 * values. Float storage with at least two floats per grid position gets its host buffer written,
 * while the device copy keeps its earlier contents. Double or undersized storage fails a check
 * before anything is written, and trailing extra values are left alone. J and MJ are checked both
 * at compile time and at run time.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FastNearfield/Transducer.h"
#include "core/CudaStorage.h"
#include "qvcuda/host.h"
#include "support/CudaTest.h"

namespace {

// A source that writes the flat point index into the real part and its negative
// into the imaginary part.
class IndexSource : public Piston {
public:
    using Piston::compute;
    // Values are interleaved as real and imaginary parts, so point i fills data[2i] and
    // data[2i+1].
    void compute(float* data, Grid3DR<double> const& grid) const override
    {
        for (size_t i = 0; i < grid.nbPositions(); ++i) {
            data[2 * i] = float(i);
            data[2 * i + 1] = -float(i);
        }
    }
};

class TransducerTest : public CudaHandlerTest {};

TEST_F(TransducerTest, FloatStorageGetsItsHostDataWritten)
{
    // 3*2*1 gives 6 positions, which need 12 floats: exactly the size of host.
    Grid3DR<double> grid(3, 2, 1);
    std::vector<float> host(12, -7.f);
    CudaLinearStorageAdapter<float> storage(host.size(), host.data());
    storage.toGPU();  // device copy holds -7 everywhere
    IndexSource src;
    // Calling through the base reference reaches the storage overload, which fills host memory.
    Transducer const& t = src;
    t.compute(&storage, grid);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(float(i), host[2 * i]);
        EXPECT_EQ(-float(i), host[2 * i + 1]);
    }
    // The device copy is untouched.
    storage.toCPU();
    for (float v : host) EXPECT_EQ(-7.f, v);
}

TEST_F(TransducerTest, DoubleStorageIsRefused)
{
    Grid3DR<double> grid(2, 1, 1);
    std::vector<double> host(4, 0.0);
    CudaLinearStorageAdapter<double> storage(host.size(), host.data());
    IndexSource src;
    EXPECT_CHECK_FAILS(src.compute(&storage, grid), "data->getType() == CudaStorage::DT_FLOAT");
    EXPECT_EQ(0.0, host[0]);
}

TEST_F(TransducerTest, UndersizedStorageIsRefusedBeforeWriting)
{
    // 2*2*1 gives 4 positions, which need 8 floats; only 6 are given, so the check fails and every
    // 5 stays.
    Grid3DR<double> grid(2, 2, 1);
    std::vector<float> host(6, 5.f);
    CudaLinearStorageAdapter<float> storage(host.size(), host.data());
    IndexSource src;
    EXPECT_CHECK_FAILS(src.compute(&storage, grid), "data->getSize() >= grid.nbPositions()*2");
    for (float v : host) EXPECT_EQ(5.f, v);
}

TEST_F(TransducerTest, LargerStorageGetsItsLeadingValuesWritten)
{
    Grid3DR<double> grid(2, 1, 1);
    std::vector<float> host(7, 5.f);
    CudaLinearStorageAdapter<float> storage(host.size(), host.data());
    IndexSource src;
    src.compute(&storage, grid);
    // Index 0 gives -0.f, which compares equal to 0.f; the trailing three 5s stay because 2
    // positions fill only 4 floats.
    EXPECT_EQ((std::vector<float>{0.f, -0.f, 1.f, -1.f, 5.f, 5.f, 5.f}), host);
}

// Constant-initialised: every static initialiser of any unit sees the values.
static_assert(J.real() == 0.0 && J.imag() == 1.0, "J is (0, 1) at compile time");
static_assert(MJ.real() == 0.0 && MJ.imag() == -1.0, "MJ is (0, -1) at compile time");

TEST(FieldGlobalsTest, ComplexUnits)
{
    EXPECT_EQ(DC(0, 1), J);
    EXPECT_EQ(DC(0, -1), MJ);
    EXPECT_EQ(DC(-1, 0), J * J);
}

}  // namespace
