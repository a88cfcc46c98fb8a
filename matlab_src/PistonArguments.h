#ifndef QV_MATLAB_PISTONARGUMENTS_H
#define QV_MATLAB_PISTONARGUMENTS_H

// What the rectangular piston plug-ins (QvPlateField, QvPlatePoints) share:
// the version lines, the piston and rule arguments, the mode argument and the
// single-precision upload of the rule to the GPU.

#include "MexArguments.h"
#include "mex.h"

class RectangularPistonCuda2;

namespace PistonArguments {

// The Gauss-Legendre rule of a call.
typedef MexArguments::Rule Rule;

// Argument 7 when present: a two-column table (one row per node) or a 1 x 1
// order; without it order 10 and no table.
Rule readRule(int nrhs, const mxArray* prhs[]);

// Refuses a rule order below 1, before any rule is built.
void requireOrder(Rule const& rule);

struct Geometry {
    double l, s, k;
};
// Arguments 3, 4 and 5 (finite scalars), printed as "l=..., s=..., k=...".
Geometry readPiston(const mxArray* prhs[]);

enum Mode { Cuda, CudaDp, Cpu, CpuDp, CpuSp };
// Argument 6 when present ("cuda" without it); the texts compare exactly.
Mode readMode(int nrhs, const mxArray* prhs[]);
inline bool onGpu(Mode m) { return m == Cuda || m == CudaDp; }

// What a call has read once its opening steps passed.
struct Opening {
    bool info = false;  // the call was the info command and is done
    Rule rule;
    Geometry geometry;
};
// The opening steps of both plug-ins, in order: the info command (nothing
// requested, one argument, the text info) prints the version lines; then the
// argument count (refused with `usage`), the result count, the kind of
// argument 1, the rule (argument 7) and the piston (arguments 3 to 5).
Opening openCall(int nlhs, int nrhs, const mxArray* prhs[], const char* compiledLine, const char* usage);

// The GPU rule: the table's first (order+1)/2 pairs in single or double
// precision, or the computed rule of the order (both precisions).
void uploadRule(RectangularPistonCuda2& piston, Rule& rule, bool doublePrecision);

}  // namespace PistonArguments

#endif
