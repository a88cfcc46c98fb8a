#ifndef QV_TESTS_THROWINGHANDLER_H
#define QV_TESTS_THROWINGHANDLER_H

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/ErrorHandler.h"

namespace qvtest {

// What a failed check reported.
struct AssertionFailure : std::runtime_error {
    AssertionFailure(std::string c, int l, std::string f);
    std::string condition;
    int line;
    std::string file;
};

// Handler that turns a failed check into an AssertionFailure exception.
class ThrowingHandler : public ErrorHandler {
public:
    [[noreturn]] void fail(const char* condition, int line, const char* file) const override;
};

// Fixture: installs a ThrowingHandler for the test and restores the default after.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace qvtest

// Runs stmt and expects it to fail a check with the given condition text.
#define EXPECT_CHECK_FAILS(stmt, cond_text)                                   \
    do {                                                                      \
        try {                                                                 \
            stmt;                                                             \
            ADD_FAILURE() << "expected the check '" << (cond_text) << "' to fail"; \
        } catch (::qvtest::AssertionFailure const& e_) {                      \
            EXPECT_EQ(std::string(cond_text), e_.condition);                  \
        }                                                                     \
    } while (0)

#endif
