#ifndef QV_MATLAB_MEXCALLFRAME_H
#define QV_MATLAB_MEXCALLFRAME_H

// The frame of a plug-in call, opened first thing in mexFunction and kept on
// its stack:
//   1. a new MatlabErrorHandler is installed, and the CUDA check endings that
//      would leave a program hand their message to it instead (MATLAB must go on);
//   2. the device scope opens (device choice, context start-up); without a
//      usable device the call ends here with the start-up check's error.
// On leaving, normally or by an error, the device scope ends first, then the
// plug-ins that ask for it put the default handler back.

#include "core/cudahelper.h"

class MexCallFrame {
public:
    enum HandlerAtExit { KeepHandler, ResetHandler };

    explicit MexCallFrame(HandlerAtExit atExit);
    MexCallFrame(MexCallFrame const&) = delete;
    MexCallFrame& operator=(MexCallFrame const&) = delete;

private:
    // Installs the MATLAB handler on construction; resets the slot to the
    // default handler on destruction when asked to.
    class HandlerScope {
    public:
        explicit HandlerScope(HandlerAtExit atExit);
        ~HandlerScope();
        HandlerScope(HandlerScope const&) = delete;
        HandlerScope& operator=(HandlerScope const&) = delete;

    private:
        HandlerAtExit atExit_;
    };

    // Members end in reverse order: the device scope before the handler.
    HandlerScope handler_;
    CudaDeviceThread device_;
};

#endif
