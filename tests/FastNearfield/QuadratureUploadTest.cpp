// Upload of half Gauss-Legendre rules into the rectangular piston's constant
// symbols, read back through the runtime and compared with the rule builder.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <sstream>
#include <string>
#include <vector>

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "core/cudahelper.h"
#include "qvcuda/host.h"
#include "support/Capture.h"
#include "support/CudaTest.h"

namespace {

// The three symbols of one precision, read back.
template <typename T>
struct UploadedRule {
    // Both arrays hold 256 entries, matching the 256 * sizeof(T) bytes that readRule copies back.
    // N starts at -1, so it differs from the 0 the tests expect of a symbol nothing has written.
    std::vector<T> x = std::vector<T>(256), w = std::vector<T>(256);
    int N = -1;
};

// Reads the symbols stem + "_x", "_w" and "_N". Each read is an EXPECT, not an ASSERT, so a failed
// read records a failure, and the function still returns whatever r then holds.
template <typename T>
UploadedRule<T> readRule(std::string const& stem)
{
    UploadedRule<T> r;
    EXPECT_EQ(cudaSuccess, qvcuda::readSymbolByName((stem + "_x").c_str(), r.x.data(), 256 * sizeof(T)));
    EXPECT_EQ(cudaSuccess, qvcuda::readSymbolByName((stem + "_w").c_str(), r.w.data(), 256 * sizeof(T)));
    EXPECT_EQ(cudaSuccess, qvcuda::readSymbolByName((stem + "_N").c_str(), &r.N, sizeof(int)));
    return r;
}

// The two precisions use different stems: the double symbols carry a "dp" prefix and a "_double"
// suffix, and the float symbols a "_float" suffix.
UploadedRule<float> readFloatRule() { return readRule<float>("global_RectangularPiston_float"); }
UploadedRule<double> readDoubleRule() { return readRule<double>("global_dpRectangularPiston_double"); }

class QuadratureUpload : public CudaHandlerTest {};

// The orders cover the smallest accepted one, an even one, an odd one and the largest accepted
// one. Only the first (order + 1) / 2 nodes are compared; for example, order 11 gives half 6 and
// order 10 gives half 5. Each of those uploaded nodes must be at or below zero.
TEST_F(QuadratureUpload, ComputedRulesOfBothPrecisionsHoldTheFirstHalfAndTheOrder)
{
    for (int order : {1, 10, 11, 512}) {
        // The capture keeps the upload's printing out of the test log. It is stopped before the
        // symbols are read back.
        qvtest::Capture cap;
        setCudaIntegratorParameters("RectangularPiston", order);
        cap.stop();
        std::vector<double> x(static_cast<size_t>(order)), w(static_cast<size_t>(order));
        legendre_compute(order, x.data(), w.data());
        size_t const half = size_t(order + 1) / 2;

        UploadedRule<double> const d = readDoubleRule();
        UploadedRule<float> const f = readFloatRule();
        EXPECT_EQ(order, d.N);
        EXPECT_EQ(order, f.N);
        for (size_t i = 0; i < half; ++i) {
            EXPECT_EQ(x[i], d.x[i]) << order << " " << i;
            EXPECT_EQ(w[i], d.w[i]) << order << " " << i;
            // The float symbols must equal the double rule rounded to float exactly, not just
            // within a tolerance.
            EXPECT_EQ(float(x[i]), f.x[i]) << order << " " << i;
            EXPECT_EQ(float(w[i]), f.w[i]) << order << " " << i;
            EXPECT_LE(d.x[i], 0.0);
        }
        // An odd rule has its middle node in the last uploaded slot; for order 11 that is index 5,
        // and it must be exactly 0.
        if (order % 2 == 1) {
            EXPECT_EQ(0.0, d.x[half - 1]);
        }
    }
}

// The whole of stdout is fixed. The header has no separator between the order and "elements: 5"
// (10 nodes give 5 uploaded), then the first node in each precision, then the float x symbol name.
// stderr must stay empty.
TEST_F(QuadratureUpload, Order10PrintsItsLinesInOrder)
{
    qvtest::Capture cap;
    setCudaIntegratorParameters("RectangularPiston", 10);
    cap.stop();
    std::vector<double> x(10), w(10);
    legendre_compute(10, x.data(), w.data());
    std::ostringstream expected;
    expected << "setting order 10elements: 5\n"
             << "set weights double\n"
             << x[0] << "\n"
             << "set weights float\n"
             << float(x[0]) << "\n"
             << "symbol: \"global_RectangularPiston_float_x\"\n";
    EXPECT_EQ(expected.str(), cap.out());
    EXPECT_EQ("", cap.err());
}

// Each refused order must fail its check with the named condition and print nothing. Both order
// symbols still read 0 afterwards, so a refused order writes no symbol.
TEST_F(QuadratureUpload, OrdersOutsideOneTo512AreRefusedBeforeAnyRuleIsBuilt)
{
    struct Case {
        int order;
        const char* condition;
    };
    for (Case c : {Case{0, "order>0"}, Case{-1, "order>0"}, Case{513, "order<=512"},
                   Case{2000000000, "order<=512"}}) {
        qvtest::Capture cap;
        EXPECT_CHECK_FAILS(setCudaIntegratorParameters("RectangularPiston", c.order), c.condition);
        cap.stop();
        EXPECT_EQ("", cap.out()) << c.order;
        EXPECT_EQ(0, readFloatRule().N);
        EXPECT_EQ(0, readDoubleRule().N);
    }
    float xf[1] = {0.0f}, wf[1] = {2.0f};
    double xd[1] = {0.0}, wd[1] = {2.0};
    // The direct setters check N themselves, with a condition text of their own that differs from
    // setCudaIntegratorParameters.
    for (int N : {0, -1, 513}) {
        qvtest::Capture cap;
        EXPECT_CHECK_FAILS(setIntegratorWeightsSym("RectangularPiston", xf, wf, N), "N <= 512 && N>0");
        EXPECT_CHECK_FAILS(setIntegratorWeightsSym_d("RectangularPiston", xd, wd, N), "N <= 512 && N>0");
    }
}

TEST_F(QuadratureUpload, TheOrderSymbolTakesTheValuePassed)
{
    // A caller passing a half count gets that count as the order.
    float xf[3] = {-0.7745967f, 0.0f, 0.7745967f}, wf[3] = {0.5555556f, 0.8888889f, 0.5555556f};
    qvtest::Capture cap;
    // With N = 2, (N + 1) / 2 = 1 entry is copied, although three nodes are passed. The order
    // symbol still takes the value 2.
    setIntegratorWeightsSym("RectangularPiston", xf, wf, 2);
    cap.stop();
    UploadedRule<float> const f = readFloatRule();
    EXPECT_EQ(2, f.N);
    EXPECT_EQ(xf[0], f.x[0]);
    EXPECT_EQ(0.0f, f.x[1]);  // beyond (N+1)/2: untouched
}

// An unknown float prefix throws from the copy of the x nodes, and the invalid-symbol error stays
// pending afterwards.
TEST_F(QuadratureUpload, UnknownSinglePrecisionPrefixFailsAsAnInvalidSymbol)
{
    float xf[2] = {-0.5773503f, 0.5773503f}, wf[2] = {1.0f, 1.0f};
    std::string const expected = std::string("Cuda error when calling cudaMemcpyToSymbol( buf, data_x, datasize ): ") +
                                 cudaGetErrorString(cudaErrorInvalidSymbol);
    // The 300-character prefix checks that a long symbol name is still printed in full and fails
    // the same way.
    for (std::string prefix : {std::string("NoSuchPiston"), std::string(300, 'P')}) {
        qvtest::Capture cap;
        try {
            setIntegratorWeightsSym(prefix.c_str(), xf, wf, 2);
            ADD_FAILURE() << "no failure";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(expected, e.condition);
            EXPECT_EQ(110, e.line);
            EXPECT_EQ("src/FastNearfield/RectangularPistonCuda", e.file);
        }
        cap.stop();
        // The symbol name is printed before the copy, so it appears in stdout even though the copy
        // then fails.
        EXPECT_NE(std::string::npos, cap.out().find("symbol: \"global_" + prefix + "_float_x\"\n"));
        EXPECT_EQ(cudaErrorInvalidSymbol, cudaGetLastError());
    }
}

// The double setter does not throw on an unknown prefix. It prints to stderr, leaves no pending
// error, and keeps the order 3 rule that was uploaded first.
TEST_F(QuadratureUpload, UnknownDoublePrecisionPrefixIsReportedAndSkipped)
{
    qvtest::Capture first;
    setCudaIntegratorParameters("RectangularPiston", 3);
    first.stop();
    double xd[2] = {-0.5, 0.5}, wd[2] = {1.0, 1.0};
    for (std::string prefix : {std::string("NoSuchPiston"), std::string(300, 'P')}) {
        qvtest::Capture cap;
        setIntegratorWeightsSym_d(prefix.c_str(), xd, wd, 2);
        cap.stop();
        EXPECT_EQ("Support for double not found\n", cap.err());
        EXPECT_EQ(cudaSuccess, cudaGetLastError());
    }
    EXPECT_EQ(3, readDoubleRule().N);
}

// Each case fails the nth cudaMemcpyToSymbol call and expects the text of the call checked at that
// step. The first double copy is reported under the text "err".
TEST_F(QuadratureUpload, FailingCopiesReportTheirCallTexts)
{
    struct Case {
        bool dp;
        int nth;
        const char* call;
        int line;
    };
    Case const cases[] = {
        {false, 2, "cudaMemcpyToSymbol( buf, data_w, datasize )", 114},
        {false, 3, "cudaMemcpyToSymbol( buf, (void*)&N, sizeof(int) )", 118},
        {true, 1, "err", 128},
        {true, 2, "cudaMemcpyToSymbol( buf, data_w, datasize )", 133},
        {true, 3, "cudaMemcpyToSymbol( buf, (void*)&N, sizeof(int) )", 137},
    };
    float xf[1] = {0.0f}, wf[1] = {2.0f};
    double xd[1] = {0.0}, wd[1] = {2.0};
    for (Case const& c : cases) {
        // Fault counts are reset per case, so nth always counts from the start of that case's
        // setter call.
        qvcuda::clearFaults();
        qvcuda::injectFault("cudaMemcpyToSymbol", c.nth, cudaErrorInvalidValue);
        qvtest::Capture cap;
        try {
            if (c.dp)
                setIntegratorWeightsSym_d("RectangularPiston", xd, wd, 1);
            else
                setIntegratorWeightsSym("RectangularPiston", xf, wf, 1);
            ADD_FAILURE() << "no failure";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(std::string("Cuda error when calling ") + c.call + ": " +
                          cudaGetErrorString(cudaErrorInvalidValue),
                      e.condition);
            EXPECT_EQ(c.line, e.line);
            EXPECT_EQ(c.dp ? "src/FastNearfield/RectangularPistonCuda.dp" : "src/FastNearfield/RectangularPistonCuda",
                      e.file);
        }
        (void)cudaGetLastError();
    }
}

// Each entry point checks for an already pending error at its start. It prints the label, file and
// line to stderr and then throws with the error string as the condition.
TEST_F(QuadratureUpload, PendingErrorsAreReportedWithTheirLabels)
{
    struct Case {
        const char* label;
        int line;
        const char* file;
    };
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*const calls[])() = {
        [] { setCudaIntegratorParameters("RectangularPiston", 4); },
        [] { float x[1] = {0.0f}, w[1] = {2.0f}; setIntegratorWeightsSym("RectangularPiston", x, w, 1); },
        [] { double x[1] = {0.0}, w[1] = {2.0}; setIntegratorWeightsSym_d("RectangularPiston", x, w, 1); },
    };
    Case const cases[] = {
        {"start setCudaIntegratorParameters", 13, "src/FastNearfield/IntegratorCuda"},
        {"start setIntegratorWeightsSym", 100, "src/FastNearfield/RectangularPistonCuda"},
        {"start setIntegratorWeightsSym", 110, "src/FastNearfield/RectangularPistonCuda.dp"},
    };
    for (size_t i = 0; i < 3; ++i) {
        // A failed allocation nobody looked at leaves its error pending.
        void* p = nullptr;
        // Only the first cudaMalloc fails. Its error is left unread and stays pending for the call
        // under test.
        qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
        EXPECT_EQ(cudaErrorMemoryAllocation, cudaMalloc(&p, 16));
        qvtest::Capture cap;
        try {
            calls[i]();
            ADD_FAILURE() << "no failure";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(cudaGetErrorString(cudaErrorMemoryAllocation), e.condition);
            EXPECT_EQ(cases[i].line, e.line);
            EXPECT_EQ(cases[i].file, e.file);
        }
        cap.stop();
        EXPECT_NE(std::string::npos,
                  cap.err().find(std::string("Cuda error: ") + cases[i].label + " in file '" + cases[i].file +
                                 "' in line " + std::to_string(cases[i].line) + " : " +
                                 cudaGetErrorString(cudaErrorMemoryAllocation) + ".\n"));
    }
}

// CudaInterface::release ends the context. Afterwards every symbol, including the order, reads
// back as zero.
TEST_F(QuadratureUpload, SymbolsReadZeroAgainAfterTheContextEnds)
{
    qvtest::Capture cap;
    setCudaIntegratorParameters("RectangularPiston", 7);
    cap.stop();
    // This ASSERT makes sure the order 7 upload really landed, so the zeros read later come from
    // the release and not from a failed upload.
    ASSERT_EQ(7, readFloatRule().N);
    CudaInterface::release();
    UploadedRule<float> const f = readFloatRule();
    UploadedRule<double> const d = readDoubleRule();
    EXPECT_EQ(0, f.N);
    EXPECT_EQ(0, d.N);
    EXPECT_EQ(std::vector<float>(256, 0.0f), f.x);
    EXPECT_EQ(std::vector<double>(256, 0.0), d.w);
}

}  // namespace
