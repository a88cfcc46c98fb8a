/*
 * Turns failed library assertions into MATLAB errors: fail formats the assertion text and raises
 * it, and init installs a new handler.
 */
#include "MatlabErrorHandler.h"

#include <sstream>

#include "MexArguments.h"

MatlabErrorHandler::~MatlabErrorHandler() = default;

void MatlabErrorHandler::fail(const char* condition, int line, const char* file) const
{
    std::ostringstream os;
    os << formatAssertionFailure(condition, line, file) << std::endl;
    const std::string text = os.str();
    MexArguments::raiseError(text.c_str());
}

void MatlabErrorHandler::init() { ErrorHandler::setErrorHandler(new MatlabErrorHandler); }
