/*
 * Implements the handler that throws instead of reporting, and the fixture that installs it before
 * each test and deletes it afterwards.
 */
#include "ThrowingHandler.h"

namespace qvtest {

// The what() text is formatted from the same values kept in the fields.
AssertionFailure::AssertionFailure(std::string c, int l, std::string f)
    : std::runtime_error(formatAssertionFailure(c.c_str(), l, f.c_str())), condition(std::move(c)),
      line(l), file(std::move(f))
{
}

void ThrowingHandler::fail(const char* condition, int line, const char* file) const
{
    throw AssertionFailure(condition, line, file);
}

void HandlerTest::SetUp() { ErrorHandler::setErrorHandler(new ThrowingHandler); }

void HandlerTest::TearDown()
{
    ErrorHandler::setErrorHandler(nullptr);
    delete ErrorHandler::theErrorHandler;
    ErrorHandler::theErrorHandler = nullptr;
}

}  // namespace qvtest
