#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "core/ErrorHandler.h"
#include "support/Capture.h"
#include "support/ThrowingHandler.h"

namespace {

TEST(DefaultErrorHandlerDeathTest, PrintsThreeLinesAndAborts)
{
    EXPECT_DEATH(ErrorHandler::getErrorHandler()->fail("x>0", 12, "a/b"),
                 "^ERROR: assertion failure in a/b at line 12\n"
                 "       condition failed: \\(x>0\\)\\.\n"
                 "\n$");
}

// Whether the handler could be used during static initialisation of this unit,
// which runs before main in no fixed order relative to the handler's own unit
// (the dynamic_cast needs a constructed object).
bool const handlerUsableDuringStaticInitialisation =
    dynamic_cast<DefaultErrorHandler*>(ErrorHandler::getErrorHandler()) ==
    &DefaultErrorHandler::theDefaultErrorHandler();

// Set in a death test's child: the final destructor below then fails a check.
bool failAfterStaticDestructors = false;

// Runs at exit after every static object has been destroyed.
__attribute__((destructor)) void checkAfterStaticDestructors()
{
    if (failAfterStaticDestructors) ErrorHandler::getErrorHandler()->fail("late", 7, "exit/check");
}

TEST(DefaultErrorHandlerDeathTest, ServesStaticInitialisationAndExit)
{
    EXPECT_TRUE(handlerUsableDuringStaticInitialisation);
    EXPECT_EXIT(
        {
            failAfterStaticDestructors = true;
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT),
        "^ERROR: assertion failure in exit/check at line 7\n"
        "       condition failed: \\(late\\)\\.\n"
        "\n$");
}

TEST(ErrorHandlerTest, DefaultIsStaticWhenSlotEmpty)
{
    ASSERT_EQ(nullptr, ErrorHandler::theErrorHandler);
    EXPECT_EQ(&DefaultErrorHandler::theDefaultErrorHandler(), ErrorHandler::getErrorHandler());
}

// Counts live handlers so that ownership by the slot can be observed.
struct CountingHandler : ErrorHandler {
    static int alive;
    CountingHandler() { ++alive; }
    ~CountingHandler() override { --alive; }
    [[noreturn]] void fail(const char*, int, const char*) const override { throw 1; }
};
int CountingHandler::alive = 0;

TEST(ErrorHandlerTest, SlotOwnsAndReplacesHandlers)
{
    auto* a = new CountingHandler;
    ErrorHandler::setErrorHandler(a);
    EXPECT_EQ(a, ErrorHandler::getErrorHandler());
    // Installing the installed handler again keeps it alive.
    ErrorHandler::setErrorHandler(a);
    EXPECT_EQ(1, CountingHandler::alive);
    EXPECT_EQ(a, ErrorHandler::getErrorHandler());

    ErrorHandler::setErrorHandler(new CountingHandler);
    EXPECT_EQ(1, CountingHandler::alive);

    // Null installs a heap default handler; twice leaves exactly one installed.
    ErrorHandler::setErrorHandler(nullptr);
    EXPECT_EQ(0, CountingHandler::alive);
    ErrorHandler* first = ErrorHandler::getErrorHandler();
    EXPECT_NE(&DefaultErrorHandler::theDefaultErrorHandler(), first);
    EXPECT_NE(nullptr, dynamic_cast<DefaultErrorHandler*>(first));
    ErrorHandler::setErrorHandler(nullptr);
    EXPECT_NE(nullptr, dynamic_cast<DefaultErrorHandler*>(ErrorHandler::getErrorHandler()));

    delete ErrorHandler::theErrorHandler;
    ErrorHandler::theErrorHandler = nullptr;
}

// Handing the static default handler (what getErrorHandler() returns with an
// empty slot) back to the slot must not make the slot own it: a later
// replacement would delete an object that is not on the heap.
TEST(ErrorHandlerTest, TheStaticDefaultHandlerIsNeverOwned)
{
    DefaultErrorHandler* const builtIn = &DefaultErrorHandler::theDefaultErrorHandler();
    ErrorHandler::setErrorHandler(ErrorHandler::getErrorHandler());
    EXPECT_EQ(nullptr, ErrorHandler::theErrorHandler);
    EXPECT_EQ(builtIn, ErrorHandler::getErrorHandler());

    ErrorHandler::setErrorHandler(new CountingHandler);
    EXPECT_EQ(1, CountingHandler::alive);
    // Restoring a saved "previous handler" that was the built-in one.
    ErrorHandler::setErrorHandler(builtIn);
    EXPECT_EQ(0, CountingHandler::alive);
    EXPECT_EQ(nullptr, ErrorHandler::theErrorHandler);
    EXPECT_EQ(builtIn, ErrorHandler::getErrorHandler());

    ErrorHandler::setErrorHandler(new CountingHandler);  // deletes nothing
    EXPECT_EQ(1, CountingHandler::alive);
    delete ErrorHandler::theErrorHandler;
    ErrorHandler::theErrorHandler = nullptr;
    EXPECT_EQ(0, CountingHandler::alive);
}

TEST(ErrorHandlerTest, FormatMatchesBuiltInText)
{
    EXPECT_EQ("ERROR: assertion failure in src/core/IO at line 68\n"
              "       condition failed: (grid.nbPositions() == data.size()).\n",
              formatAssertionFailure("grid.nbPositions() == data.size()", 68, "src/core/IO"));
}

}  // namespace
