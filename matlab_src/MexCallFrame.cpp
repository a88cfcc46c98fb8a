/*
 * Installs the MATLAB handler and routes CUDA failures to it before the device member opens; the
 * destructor clears the slot when asked to.
 */
#include "MexCallFrame.h"

#include "MatlabErrorHandler.h"
#include "core/CudaCheck.h"

MexCallFrame::HandlerScope::HandlerScope(HandlerAtExit atExit) : atExit_(atExit)
{
    MatlabErrorHandler::init();
    CudaInterface::setFailuresToHandler(true);
}

MexCallFrame::HandlerScope::~HandlerScope()
{
    if (atExit_ == ResetHandler) ErrorHandler::setErrorHandler(nullptr);
}

MexCallFrame::MexCallFrame(HandlerAtExit atExit) : handler_(atExit), device_() {}
