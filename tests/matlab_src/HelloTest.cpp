/*
 * Tests the QvHello plug-in, which prints a fixed greeting with its argument counts and returns
 * one 2 x 2 real double matrix per requested output. Its arguments are never read or refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MexHost.h"
#include "PluginTestSupport.h"

namespace {

using namespace qvtest;
using Hello = qvtest::PluginTest;

// Builds the exact expected printed text; nrhs comes first, so greeting(3, 2) means three inputs
// and two outputs.
std::string greeting(int nrhs, int nlhs)
{
    return "QvHello: Compiled on Dec  8 2010 09:40:10\n"
           "The number of input arguments is " +
           std::to_string(nrhs) + "\nThe number of output arguments is " + std::to_string(nlhs) +
           "\nThe answer is 42.\n";
}

// Arguments of any kind are neither read nor refused.
Arguments threeArguments()
{
    // A string, a complex scalar and an empty sparse matrix.
    Arguments a;
    a.arrays.push_back(mexhost::string("any"));
    a.arrays.push_back(mexhost::complexScalar(1, 2));
    a.arrays.push_back(mexhost::sparse(2, 2, {}));
    return a;
}

TEST_F(Hello, PrintsItsCountsAndReturnsOneFixedMatrixPerOutput)
{
    Outcome o = call(plugin("QvHello"), 2, threeArguments());
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ(greeting(3, 2), o.result.printed);
    ASSERT_EQ(2u, o.result.results.size());
    // Column-major: [42 1; 1 21] and [42 0.5; 2 21].
    const std::vector<std::vector<double>> expected = {{42, 1, 1, 21}, {42, 2, 0.5, 21}};
    for (size_t k = 0; k < 2; ++k) {
        mxArray const* r = o.result.results[k].get();
        EXPECT_EQ((std::vector<mwSize>{2, 2}), mexhost::dims(r));
        EXPECT_TRUE(mxIsDouble(r));
        EXPECT_FALSE(mxIsComplex(r));
        EXPECT_EQ(expected[k], mexhost::real(r));
    }
}

TEST_F(Hello, WithoutOutputsItOnlyPrints)
{
    Outcome o = call(plugin("QvHello"), 0, Arguments{});
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ(greeting(0, 0), o.result.printed);
    // Any result slots stay null, and nothing reaches the process streams; the greeting goes only
    // to the printed text.
    for (auto const& r : o.result.results) EXPECT_EQ(nullptr, r.get());
    EXPECT_EQ("", o.out);
    EXPECT_EQ("", o.err);
}

TEST_F(Hello, FourOutputsHoldTheirIndex)
{
    Outcome o = call(plugin("QvHello"), 4, Arguments{});
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ(greeting(0, 4), o.result.printed);
    ASSERT_EQ(4u, o.result.results.size());
    EXPECT_EQ((std::vector<double>{42, 4, 0.25, 21}), mexhost::real(o.result.results[3].get()));
}

}  // namespace
