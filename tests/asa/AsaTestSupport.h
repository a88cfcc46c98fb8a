#ifndef QV_TESTS_ASA_ASATESTSUPPORT_H
#define QV_TESTS_ASA_ASATESTSUPPORT_H

// Shared pieces of the angular spectrum tests: the fixture (throwing handler,
// default device, no fault; nothing left on the device) and the expectation
// of a reported failure.

#include <gtest/gtest.h>

#include <cufft.h>

#include <string>

#include "qvcufft/host.h"
#include "support/CudaTest.h"

class AsaTest : public CudaHandlerTest {
protected:
    void SetUp() override
    {
        CudaHandlerTest::SetUp();
        plans_ = qvcufft::livePlans();
    }
    void TearDown() override
    {
        qvcufft::clearFaults();
        EXPECT_EQ(0u, qvcuda::liveAllocations());
        EXPECT_EQ(plans_ + lostPlans, qvcufft::livePlans());
        CudaHandlerTest::TearDown();
    }
    // Plans a test leaves on purpose (a release made to fail keeps its plan).
    size_t lostPlans = 0;

private:
    size_t plans_ = 0;
};

// Runs stmt and expects the handler to receive exactly this failure.
#define EXPECT_FAILURE(stmt, cond, ln, fl)                                                                             \
    do {                                                                                                               \
        try {                                                                                                          \
            stmt;                                                                                                      \
            ADD_FAILURE() << "expected a failure at line " << (ln);                                                    \
        } catch (::qvtest::AssertionFailure const& e_) {                                                               \
            EXPECT_EQ(std::string(cond), e_.condition);                                                                \
            EXPECT_EQ((ln), e_.line);                                                                                  \
            EXPECT_EQ(std::string(fl), e_.file);                                                                       \
        }                                                                                                              \
    } while (0)

// The FFT check's text for a file and line.
inline std::string cufftText(std::string const& file, int line)
{
    return file + "(" + std::to_string(line) + ") : cufftSafeCall() CUFFT error.";
}

#endif
