// The test program: its VTK file of 128 planes of magnitudes, checked by
// parsing it here, and a failed write.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Capture.h"
#include "support/FixedPath.h"
#include "support/Python.h"

namespace {

const char* const output = "/tmp/out.vtk";

// The magnitude at sample (0, 0) of plane p: the unnormalised inverse
// transform of the restricted plane -i e^(+i kz z) / kz there is the sum of
// all its values; zero wave number at index 63 of each axis, spacing
// 2 pi / (128 dx), restriction kc = k sqrt(L^2/2 / (L^2/2 + z^2)), L = 128 dx.
double originMagnitude(int p)
{
    double const k = 6283.185307179586, dx = 0.1 / 127, z = (p + 1) / 300.0;
    double const dk = 2 * M_PI / (dx * 128), L = dx * 128;
    double const kc2 = k * k * (0.5 * L * L / (0.5 * L * L + z * z));
    std::complex<double> sum;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            double const kx = dk * (x - 63), ky = dk * (y - 63), kr2 = kx * kx + ky * ky;
            if (kr2 >= kc2) continue;
            double const kz = std::sqrt(k * k - kr2);
            sum += std::complex<double>(0, -1) * std::polar(1.0, kz * z) / kz;
        }
    return std::abs(sum);
}

// The file at the output path holds the whole volume: its header, every
// magnitude, and at the origin of each plane the value of the closed form.
void expectTheWholeVolume()
{
    std::ifstream in(output);
    std::string line;
    std::vector<std::string> header;
    for (int i = 0; i < 10 && std::getline(in, line); ++i) header.push_back(line);
    ASSERT_EQ(10u, header.size());
    EXPECT_EQ("# vtk DataFile Version ", header[0].substr(0, 23));
    EXPECT_EQ("DIMENSIONS 128 128 128", header[4]);
    EXPECT_EQ("POINT_DATA 2097152", header[7]);
    EXPECT_EQ("SCALARS test_asa float", header[8]);
    EXPECT_EQ("LOOKUP_TABLE default", header[9]);
    std::vector<double> values;
    double v;
    while (in >> v) values.push_back(v);
    ASSERT_EQ(2097152u, values.size());
    for (double m : values) ASSERT_GE(m, 0.0);
    for (int p : {0, 5, 63, 127})
        EXPECT_NEAR(originMagnitude(p), values[size_t(p) * 16384], 1e-3 * originMagnitude(p)) << p;
}

TEST(SlabTestProgram, WritesTheMagnitudesOfEveryPlane)
{
    qvtest::FixedPath guard(output);
    ASSERT_TRUE(guard.ok());
    std::ofstream(output) << "an earlier file, longer than nothing\n";  // overwritten
    std::string printed;
    ASSERT_EQ(0, qvtest::runProgram(QV_SLABTEST, {}, &printed)) << printed;
    EXPECT_NE(std::string::npos, printed.find("Total: 1 devices.\n"));
    expectTheWholeVolume();
}

TEST(SlabTestProgram, FailedWriteIsReported)
{
    qvtest::FixedPath guard(output);
    ASSERT_TRUE(guard.ok());
    ASSERT_EQ(0, ::mkdir(output, 0700));
    std::string printed;
    EXPECT_NE(0, qvtest::runProgram(QV_SLABTEST, {}, &printed));
    EXPECT_NE(std::string::npos, printed.find(std::string("qvSlabTest: ")));
    EXPECT_NE(std::string::npos, printed.find(output));
}

// Under an address cap (as a cluster scheduler sets one) the program
// computes or says that the memory ran out, never by std::terminate, and
// leaves no fresh file.
TEST(SlabTestProgram, UnderAnAddressCapComputesOrSaysWhatRanOut)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any cap";
#endif
    qvtest::FixedPath guard(output);
    ASSERT_TRUE(guard.ok());
    std::string printed;
    int const status = qvtest::runProgramCapped(QV_SLABTEST, {}, 300000, &printed);
    qvtest::expectEndedInWords(status, printed, "qvSlabTest", output);
}

// The file is formed straight into the output file: under an address cap that
// holds the volume and its magnitudes but not the file's 22 MB of text beside
// them, the program computes and writes the whole file, never a cut one. On
// one CPU, since the runtime's workers, one per CPU, take address space too.
TEST(SlabTestProgram, UnderACapThatHoldsTheVolumeWritesTheWholeFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any cap";
#endif
    qvtest::FixedPath guard(output);
    ASSERT_TRUE(guard.ok());
    std::ofstream(output) << "an earlier file\n";
    cpu_set_t saved, one;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof saved, &saved));
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof one, &one));
    std::string printed;
    int const status = qvtest::runProgramCapped(QV_SLABTEST, {}, 85000, &printed);
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof saved, &saved));
    ASSERT_EQ(0, status) << printed;
    expectTheWholeVolume();
    EXPECT_TRUE(qvtest::freshFilesOf(output).empty());
}

}  // namespace

