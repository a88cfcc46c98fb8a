/*
 * Checks RectangularPistonCuda, whose GPU kernels read an integration rule uploaded process-wide
 * by setCudaIntegratorParameters or setIntegratorWeightsSym, so each test uploads its rule before
 * computing. Fields in both precisions are compared with the CPU double path, and so is a
 * face-plane table with a Gauss-Lobatto rule. Further tests cover the transform's fourth row being
 * ignored, a zero field when no rule is uploaded, and CudaStorage, which goes through the host
 * array and accepts only float data.
 */
#include <gtest/gtest.h>

#include <complex>
#include <type_traits>
#include <vector>

#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "FastNearfield/RectangularPistonCudaClass.h"
#include "CpuFieldCheck.h"
#include "PistonReference.h"
#include "core/CudaStorage.h"
#include "support/CudaTest.h"

namespace {

using namespace pistonref;

// The piston binds a rule, so copying is ruled out at compile time.
static_assert(!std::is_copy_constructible<RectangularPistonCuda>::value, "the rule binding must not be copied");
static_assert(!std::is_copy_assignable<RectangularPistonCuda>::value, "the rule binding must not be copied");

class RectangularPistonCudaTest : public CudaHandlerTest {
protected:
    static Grid3DR<double> grid() { return boxGrid(4, 5, 2, -1.3, -2.0, 0.5, 0.9, 1.0, 0.8); }
};

// Construction alone prints "Cuda".
TEST_F(RectangularPistonCudaTest, ConstructionPrintsCuda)
{
    EXPECT_EQ("Cuda\n", quietly([] { RectangularPistonCuda piston(kL, kS, kK); }));
}

TEST_F(RectangularPistonCudaTest, BothPrecisionsMatchTheCpuDoublePath)
{
    quietly([] { setCudaIntegratorParameters("RectangularPiston", 100); });
    RectangularPistonCuda piston(kL, kS, kK);
    expectGpuMatchesCpu(piston, grid());
}

TEST_F(RectangularPistonCudaTest, RowThreeOfTheTransformIsIgnored)
{
    quietly([] { setCudaIntegratorParameters("RectangularPiston", 100); });
    RectangularPistonCuda piston(kL, kS, kK);
    Grid3DR<double> const plain = grid();
    MMatrix4<double> t = plain.getTransform();
    // These three entries of the transform's fourth row change, including (3,3) = 2; since the
    // kernels ignore that row, the two outputs must be bitwise equal.
    t(3, 0) = 0.5;
    t(3, 2) = -0.25;
    t(3, 3) = 2.0;
    Grid3DR<double> const odd(t, false, 4, 5, 2);
    std::vector<double> a(2 * plain.nbPositions()), b(a.size());
    quietly([&] {
        piston.compute(a.data(), plain);
        piston.compute(b.data(), odd);
    });
    EXPECT_EQ(a, b);
}

// No rule is uploaded in this test; every entry, prefilled with 7, must be overwritten with 0.
TEST_F(RectangularPistonCudaTest, WithoutAnUploadedRuleTheFieldIsZero)
{
    RectangularPistonCuda piston(kL, kS, kK);
    Grid3DR<double> const g = grid();
    std::vector<double> d(2 * g.nbPositions(), 7.0);
    quietly([&] { piston.compute(d.data(), g); });
    for (double v : d) EXPECT_EQ(0.0, v);
}

// The face-plane table of corners and edges with a rule with end nodes
// (64-point Gauss-Lobatto, uploaded in both precisions), where a node falls
// on the foot of a point above an edge's line: both precisions give the polar
// surface integral, and a plate of zero width 0.
TEST_F(RectangularPistonCudaTest, FacePlaneEdgesAndCornersWithEndNodes)
{
    Rule rule = gaussLobatto(64);
    // The float upload receives only the first 32 nodes and weights of the 64-point rule, while
    // the double upload below receives the full arrays.
    std::vector<float> xf(rule.x.begin(), rule.x.begin() + 32), wf(rule.w.begin(), rule.w.begin() + 32);
    quietly([&] {
        setIntegratorWeightsSym("RectangularPiston", xf.data(), wf.data(), 64);
        setIntegratorWeightsSym_d("RectangularPiston", rule.x.data(), rule.w.data(), 64);
    });
    // The element type of `zero` chooses the output precision, so one factory serves both; each
    // call builds a piston of width s.
    auto field = [](auto zero) {
        return [](double s, Grid3DR<double> const& g) {
            std::vector<decltype(zero)> out(2 * g.nbPositions());
            quietly([&] { RectangularPistonCuda(kL, s, kK).compute(out.data(), g); });
            return complexField(out);
        };
    };
    expectFacePlaneTable("RectangularPistonCuda, float", 1e-5, field(0.0f));
    expectFacePlaneTable("RectangularPistonCuda, double", 1e-9, field(0.0));
}

TEST_F(RectangularPistonCudaTest, StorageGoesThroughTheHostArray)
{
    quietly([] { setCudaIntegratorParameters("RectangularPiston", 100); });
    RectangularPistonCuda piston(kL, kS, kK);
    Grid3DR<double> const g = grid();
    std::vector<float> direct(2 * g.nbPositions()), host(direct.size(), -1.f);
    CudaLinearStorageAdapter<float> storage(host.size(), host.data());
    quietly([&] {
        piston.compute(direct.data(), g);
        piston.compute(&storage, g);
    });
    // The storage result equals the direct float result exactly.
    EXPECT_EQ(direct, host);
    std::vector<double> hd(direct.size());
    CudaLinearStorageAdapter<double> sd(hd.size(), hd.data());
    // Double storage is refused by its type check.
    EXPECT_CHECK_FAILS(piston.compute(&sd, g), "data->getType() == CudaStorage::DT_FLOAT");
}

}  // namespace
