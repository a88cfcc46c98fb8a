/*
 * Runs the factor-check program once per test in SetUp and splits its output into lines. One test
 * checks the fixed layout of the printed matrices and that the two residual lines are equal and
 * near zero. The other parses the singular values from the first line, checks that they are
 * non-negative and descending, and compares them with what a Python reference script computes from
 * the same output saved to a temporary file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Capture.h"
#include "support/Python.h"

namespace {

// Reads whitespace-separated numbers and stops at the first token that does not parse, returning
// those read so far.
std::vector<double> numbers(std::string const& text)
{
    std::vector<double> r;
    std::istringstream s(text);
    for (double v; s >> v;) r.push_back(v);
    return r;
}

class FactorCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A non-zero exit status stops the test before any line is indexed.
        ASSERT_EQ(0, qvtest::runProgram(QV_FACTORCHECK, {}, &output));
        text = qvtest::lines(output);
    }
    std::string output;
    std::vector<std::string> text;
};

TEST_F(FactorCheck, LayoutAndResiduals)
{
    // svdcomp line, A (16 lines), two blank lines, B (16 lines), blank line,
    // residual, R (16 lines, the first prefixed), blank line, residual.
    ASSERT_EQ(1u + 1 + 16 + 2 + 1 + 16 + 1 + 1 + 16 + 1 + 1, text.size()) << output;
    EXPECT_EQ(0u, text[0].find("svdcomp "));
    EXPECT_EQ("-------------", text[1]);
    EXPECT_EQ(0u, text[2].find(" (-0.999621,-0.0275299) (0.946814,0.32178) "));
    EXPECT_EQ("", text[18]);
    EXPECT_EQ("", text[19]);
    EXPECT_EQ("---------------", text[20]);
    EXPECT_EQ("", text[37]);
    EXPECT_EQ(0u, text[39].find("R=  ("));
    EXPECT_EQ("", text[55]);

    std::string const& first = text[38];
    std::string const& second = text[56];
    EXPECT_EQ(first, second);
    double const residual = std::stod(first);
    EXPECT_GE(residual, 0.0);
    EXPECT_LT(residual, 1e-24);  // sum of squared errors of 256 elements of magnitude 1
}

TEST_F(FactorCheck, SingularValuesMatchNumpy)
{
    // Drops the 7 characters of "svdcomp"; the space that follows is skipped by the stream.
    std::vector<double> const printed = numbers(text[0].substr(7));
    ASSERT_EQ(16u, printed.size());
    for (size_t k = 1; k < printed.size(); ++k) EXPECT_LE(printed[k], printed[k - 1]);

    qvtest::TempDir dir;
    std::ofstream(dir.file("out.txt")) << output;
    int status = -1;
    std::vector<double> const reference = numbers(
        qvtest::runPythonScript("svd_values.py", {dir.file("out.txt"), "-------------", ""}, &status));
    ASSERT_EQ(0, status);
    ASSERT_EQ(16u, reference.size());
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_GE(printed[k], 0.0);
        // A relative bound for the 6 printed digits, plus an absolute 1e-13 so that the near-zero
        // values can still match.
        EXPECT_NEAR(reference[k], printed[k], 1e-5 * reference[k] + 1e-13) << k;  // printed with 6 digits
    }
    // The matrix has rank 9 (columns c and 14 - c agree).
    EXPECT_GT(printed[8], 1e-7);
    EXPECT_LT(printed[9], 1e-13);
}

}  // namespace
