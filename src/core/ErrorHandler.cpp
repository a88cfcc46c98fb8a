#include "ErrorHandler.h"

#include "OutputFile.h"

#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>

ErrorHandler* ErrorHandler::theErrorHandler = nullptr;

ErrorHandler::~ErrorHandler() = default;

ErrorHandler* ErrorHandler::getErrorHandler()
{
    if (theErrorHandler) return theErrorHandler;
    return &DefaultErrorHandler::theDefaultErrorHandler();
}

void ErrorHandler::setErrorHandler(ErrorHandler* h) noexcept
{
    if (h != nullptr && h == theErrorHandler) return;
    // The static default handler (what getErrorHandler() returns while the slot
    // is empty) is never owned by the slot: handing it back empties the slot,
    // so that no later call deletes an object that is not on the heap.
    bool const isStatic = h == &DefaultErrorHandler::theDefaultErrorHandler();
    // Giving the default back must not fail: it is done at the end of a
    // plug-in call, in a destructor, also while an error leaves the call. When
    // no heap default handler can be had, the slot is emptied, which leaves
    // the static one in charge: failures are handled alike.
    if (h == nullptr) h = new (std::nothrow) DefaultErrorHandler;
    ErrorHandler* old = theErrorHandler;
    theErrorHandler = isStatic ? nullptr : h;
    delete old;
}

std::string formatAssertionFailure(const char* condition, int line, const char* file)
{
    std::ostringstream os;
    os << "ERROR: assertion failure in " << file << " at line " << line << "\n"
       << "       condition failed: (" << condition << ").\n";
    return os.str();
}

DefaultErrorHandler::~DefaultErrorHandler() = default;

void DefaultErrorHandler::fail(const char* condition, int line, const char* file) const
{
    std::cerr << formatAssertionFailure(condition, line, file) << std::endl;
    // No destructor runs: the output files being written go now.
    OutputFile::removeFreshFiles();
    std::abort();
}

DefaultErrorHandler& DefaultErrorHandler::theDefaultErrorHandler()
{
    // Constructed on first use in static storage and never destroyed.
    alignas(DefaultErrorHandler) static unsigned char storage[sizeof(DefaultErrorHandler)];
    static DefaultErrorHandler* instance = new (storage) DefaultErrorHandler;
    return *instance;
}
