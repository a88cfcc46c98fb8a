#ifndef QV_MATLAB_MATLABERRORHANDLER_H
#define QV_MATLAB_MATLABERRORHANDLER_H

// The assertion handler of a MATLAB plug-in: a failed check anywhere in the
// libraries becomes a MATLAB error carrying the text the default handler
// would have printed.

#include "core/ErrorHandler.h"

class MatlabErrorHandler : public ErrorHandler {
public:
    ~MatlabErrorHandler() override;
    // Raises the three-line assertion text with mexErrMsgTxt; never returns.
    [[noreturn]] void fail(const char* condition, int line, const char* file) const override;

    // Installs a new MatlabErrorHandler (the slot deletes the one it replaces).
    static void init();
};

// Splits n interleaved (real, imaginary) values of src into the blocks re and
// im of a MATLAB complex array, converting each value to T.
template <typename T, typename U>
void deinterlace(T* re, T* im, const U* src, unsigned long n)
{
    for (unsigned long i = 0; i < n; ++i) {
        re[i] = T(src[2 * i]);
        im[i] = T(src[2 * i + 1]);
    }
}

#endif
