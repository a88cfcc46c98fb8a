#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <sstream>
#include <vector>

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPiston2.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "CpuFieldCheck.h"
#include "PistonReference.h"
#include "core/CudaStorage.h"
#include "qvcuda/host.h"
#include "support/CudaTest.h"

namespace {

using namespace pistonref;

// The GPU paths with the order-100 rule uploaded, checked against the CPU
// double path on grids whose transform has element (3,3) = 1 (the kernels do
// not divide by it).
class RectangularPiston2Gpu : public CudaHandlerTest {
protected:
    void SetUp() override
    {
        CudaHandlerTest::SetUp();
        quietly([] { setCudaIntegratorParameters("RectangularPiston", 100); });
    }

    // A 5 x 4 x 2 grid over and beside the piston (x and y also outside it).
    static Grid3DR<double> grid() { return boxGrid(5, 4, 2, -1.6, -2.1, 0.4, 0.8, 1.4, 0.9); }
};

TEST_F(RectangularPiston2Gpu, BothPrecisionsMatchTheCpuDoublePath)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    expectGpuMatchesCpu(piston, grid());
}

TEST_F(RectangularPiston2Gpu, SplitFormsMatchTheCpuDoublePath)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    Grid3DR<double> const g = grid();
    size_t const n = g.nbPositions();
    std::vector<double> re(n), im(n), red(n), imd(n);
    std::string const viaFloat = quietly([&] { piston.computeCuda<double>(re.data(), im.data(), g); });
    std::string const viaDouble = quietly([&] { piston.computeCudaDouble(red.data(), imd.data(), g); });
    EXPECT_EQ(0u, viaFloat.find("computeCuda\ntype cast to float\n")) << viaFloat;
    EXPECT_EQ("computeCudaDouble 2\n", viaDouble);
    std::vector<double> inter(2 * n), interd(2 * n);
    for (size_t i = 0; i < n; ++i) {
        inter[2 * i] = re[i];
        inter[2 * i + 1] = im[i];
        interd[2 * i] = red[i];
        interd[2 * i + 1] = imd[i];
    }
    expectNearCpuField(inter, g, 1e-5);
    expectNearCpuField(interd, g, 1e-9);
}

TEST_F(RectangularPiston2Gpu, UploadedTablesGiveTheComputedRule)
{
    std::vector<double> x(100), w(100), table(200);
    legendre_compute(100, x.data(), w.data());
    for (int i = 0; i < 100; ++i) {
        table[2 * i] = x[i];
        table[2 * i + 1] = w[i];
    }
    // Wipe the rule first so that only the table upload can produce the field.
    quietly([] { setCudaIntegratorParameters("RectangularPiston", 1); });
    RectangularPistonCuda2 piston(kL, kS, kK);
    quietly([&] {
        piston.setAbscissasCudaSym(100, table.data());
        piston.setAbscissasCudaSym_d(100, table.data());
    });
    expectGpuMatchesCpu(piston, grid());
}

// The split field of one computation, widened to double.
template <typename T, typename Compute>
std::vector<std::complex<double>> splitField(Grid3DR<double> const& g, Compute compute)
{
    std::vector<T> re(g.nbPositions()), im(g.nbPositions());
    quietly([&] { compute(re.data(), im.data()); });
    std::vector<std::complex<double>> v;
    for (size_t i = 0; i < re.size(); ++i) v.emplace_back(re[i], im[i]);
    return v;
}

// In the face plane z = 0 a rule with end nodes (64-point Gauss-Lobatto) puts
// a node on the foot of the point wherever the point lies above an edge's
// line: there the integrand of that edge is infinite and the edge's offset,
// its factor in the sum, is 0. Every path of the plug-ins (GPU in single and
// double precision, the point list, the CPU in double and single precision)
// gives the field of the polar surface integral over the table of corners
// and edges, at z = 0 as just above it; a plate of zero width gives 0.
TEST_F(RectangularPiston2Gpu, FacePlaneEdgesAndCornersWithEndNodesInEveryMode)
{
    std::vector<double> pairs = pairsOf(gaussLobatto(64));
    {
        RectangularPistonCuda2 piston(kL, kS, kK);
        quietly([&] {
            piston.setAbscissasCudaSym(64, pairs.data());
            piston.setAbscissasCudaSym_d(64, pairs.data());
        });
    }
    typedef RectangularPistonCuda2 const& P;
    typedef Grid3DR<double> const& G;
    struct Mode {
        const char* name;
        double tolerance;
        std::function<std::vector<std::complex<double>>(P, G)> field;
    };
    Mode const modes[] = {
        {"cuda", 1e-5,
         [](P p, G g) { return splitField<double>(g, [&](double* re, double* im) { p.computeCuda(re, im, g); }); }},
        {"cudadp", 1e-9,
         [](P p, G g) {
             return splitField<double>(g, [&](double* re, double* im) { p.computeCudaDouble(re, im, g); });
         }},
        {"cpu", 1e-9,
         [](P p, G g) { return splitField<double>(g, [&](double* re, double* im) { p.computeCPU(re, im, g); }); }},
        {"cpusp", 1e-5,
         [](P p, G g) { return splitField<float>(g, [&](float* re, float* im) { p.computeCPU(re, im, g); }); }},
        {"points", 1e-5,
         [](P p, G g) {
             std::vector<float> pos, out(2 * g.nbPositions());
             for (MVector<double, 3> const& x : positionsOf(g))
                 for (int c = 0; c < 3; ++c) pos.push_back(float(x[c]));
             quietly([&] {
                 RectangularPiston_func_unstructured(out.data(), int(g.nbPositions()), pos.data(), float(p.l),
                                                     float(p.s), float(p.k));
             });
             return complexField(out);
         }},
    };
    for (Mode const& mode : modes)
        expectFacePlaneTable(mode.name, mode.tolerance, [&](double s, G g) {
            RectangularPistonCuda2 piston(kL, s, kK);
            piston.setAbscissasCpu(64, pairs.data());
            return mode.field(piston, g);
        });
}

TEST_F(RectangularPiston2Gpu, TableOrdersOutsideOneTo512AreRefusedBeforeAnyAllocation)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    // No table at all: a refused order must not read it nor size anything from it.
    for (int order : {0, -1, -1000000, 513, 1 << 30}) {
        EXPECT_CHECK_FAILS(piston.setAbscissasCudaSym(order, nullptr), "order <= 512 && order > 0");
        EXPECT_CHECK_FAILS(piston.setAbscissasCudaSym_d(order, nullptr), "order <= 512 && order > 0");
    }
}

TEST_F(RectangularPiston2Gpu, FloatPathPrintsTheFirstValuesThatExist)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    struct Case {
        int dimx;
        size_t shown;
    };
    for (Case c : {Case{1, 2}, Case{2, 4}, Case{3, 4}}) {
        Grid3DR<double> const g = boxGrid(c.dimx, 1, 1, 0.1, 0.2, 0.5, 0.3, 1, 1);
        std::vector<float> f(2 * g.nbPositions());
        std::string const printed = quietly([&] { piston.compute(f.data(), g); });
        std::ostringstream tail;
        tail << "cuda\n CUDADATA: ";
        for (size_t i = 0; i < c.shown; ++i) tail << (i ? " " : "") << f[i];
        tail << "\n";
        ASSERT_GE(printed.size(), tail.str().size());
        EXPECT_EQ(tail.str(), printed.substr(printed.size() - tail.str().size())) << printed;
        // The launcher's lines come first.
        EXPECT_EQ(0u, printed.find(" transform: ")) << printed;
    }
}

TEST_F(RectangularPiston2Gpu, FloatStorageIsComputedIntoItsDeviceBuffer)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    Grid3DR<double> const g = grid();
    std::vector<float> host(2 * g.nbPositions(), -3.f);
    CudaLinearStorageAdapter<float> storage(host.size(), host.data());
    storage.allocate();
    std::string const printed = quietly([&] { piston.compute(&storage, g); });
    EXPECT_EQ(0u, printed.find("CudaStorage function in RectangularPistonCuda2\n _device transform: ")) << printed;
    for (float v : host) EXPECT_EQ(-3.f, v);  // the host data is not touched
    storage.toCPU();
    expectNearCpuField(host, g, 1e-5);
}

TEST_F(RectangularPiston2Gpu, FloatStorageWithoutDeviceBufferIsRefused)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    Grid3DR<double> const g = grid();
    std::vector<float> host(2 * g.nbPositions(), -3.f);
    CudaLinearStorageAdapter<float> storage(host.size(), host.data());
    qvtest::Capture c;
    EXPECT_CHECK_FAILS(piston.compute(&storage, g), "data->getDeviceData() != nullptr");
    c.stop();
    EXPECT_EQ("", c.out());
    for (float v : host) EXPECT_EQ(-3.f, v);
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

TEST_F(RectangularPiston2Gpu, FailureInsideTheSplitPathLeaksNothing)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    Grid3DR<double> const g = grid();
    std::vector<double> re(g.nbPositions()), im(g.nbPositions());
    // The launcher's first allocation fails while the piston holds its
    // temporary float planes: the error unwinds through them (the leak
    // checker of the sanitizer build sees anything left behind).
    qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
    qvtest::Capture c;
    EXPECT_THROW(piston.computeCuda<double>(re.data(), im.data(), g), qvtest::AssertionFailure);
}

}  // namespace
