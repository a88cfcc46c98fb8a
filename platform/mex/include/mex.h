#ifndef QV_PLATFORM_MEX_MEX_H
#define QV_PLATFORM_MEX_MEX_H

// The MEX interface of the MATLAB host stand-in (library qvmexhost): the
// entry point every plug-in exports, errors, printing and the workspace.

#include "matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The entry of a plug-in: nlhs results are asked for and go to plhs (which has
   room for at least one), nrhs arguments come in prhs. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* Raise an error: the plug-in call ends at once (the stack unwinds) and the
   caller sees the text. Never returns, but is not declared noreturn, as in
   Octave's header: plug-ins must not rely on the declaration. */
void mexErrMsgTxt(const char* text);
void mexErrMsgIdAndTxt(const char* id, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Print to the command window of the call (printf format; no implied line end). */
int mexPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Put a copy of the array into the workspace "base" (also "caller") or "global"
   under name. 0 on success, 1 for an unknown workspace, an invalid name or no
   array. The array stays the caller's. */
int mexPutVariable(const char* workspace, const char* name, const mxArray* value);

#ifdef __cplusplus
}
#endif

#endif
