/*
 * Reads the arguments shared by the rectangular piston plug-ins and uploads their rule to the
 * device. openCall fixes the order of the checks: the info command first, then the argument and
 * result counts, the kind of argument 1, the rule and the piston. readMode is not part of
 * openCall. uploadRule passes a table in the chosen precision, or only the order so that the
 * device builds the rule.
 */
#include "PistonArguments.h"

#include <string>
#include <iostream>

#include "FastNearfield/RectangularPiston2.h"
#include "MexArguments.h"

namespace PistonArguments {

namespace {

// The build stamp line and the three version lines.
void printVersion(const char* compiledLine)
{
    mexPrintf("%s", compiledLine);
    mexPrintf("mercurial id:       $Id: version,v 3fdb06e117ab 2010/08/29 05:14:23 quillon $\n");
    mexPrintf("mercurial datae:    $Date: 2010/08/29 05:14:23 $\n");
    mexPrintf("mercurial revision: $Revision: 3fdb06e117ab $\n");
}

}  // namespace

Rule readRule(int nrhs, const mxArray* prhs[])
{
    // With fewer than seven arguments the default Rule is used: order 10 and no table.
    return nrhs < 7 ? Rule() : MexArguments::readRule(prhs[6], 7);
}

void requireOrder(Rule const& rule) { MexArguments::requireOrder(rule, 7); }

Geometry readPiston(const mxArray* prhs[])
{
    // Read in order: a braced list evaluates left to right.
    Geometry p{MexArguments::scalar(prhs[2], "l", 3, MexArguments::Finite),
               MexArguments::scalar(prhs[3], "s", 4, MexArguments::Finite),
               MexArguments::scalar(prhs[4], "k", 5, MexArguments::Finite)};
    mexPrintf("l=%f, s=%f, k=%f\n", p.l, p.s, p.k);
    return p;
}

Mode readMode(int nrhs, const mxArray* prhs[])
{
    // With only five arguments the mode stays Cuda.
    if (nrhs < 6) return Cuda;
    if (!mxIsChar(prhs[5]))
        MexArguments::raiseError("Input 5 must be a character string and either be 'cuda' or 'cpu'");
    std::string const text = MexArguments::text(prhs[5]);
    static const struct {
        const char* text;
        Mode mode;
    } modes[] = {{"cuda", Cuda}, {"cudadp", CudaDp}, {"cpu", Cpu}, {"cpudp", CpuDp}, {"cpusp", CpuSp}};
    for (auto const& m : modes)
        if (text == m.text) return m.mode;
    MexArguments::raiseError("Input 5 must either be 'cuda' or 'cpu[sp,dp]'");
}

Opening openCall(int nlhs, int nrhs, const mxArray* prhs[], const char* compiledLine, const char* usage)
{
    Opening call;
    // This is tested before the count limits, so a single "info" argument passes even though five
    // are otherwise needed.
    if (nlhs == 0 && nrhs == 1 && MexArguments::isText(prhs[0], "info")) {
        printVersion(compiledLine);
        call.info = true;
        return call;
    }
    // Five to seven arguments are allowed; the mode and the rule are optional trailing arguments.
    if (nrhs < 5 || nrhs > 7) MexArguments::raiseError(usage);
    if (nlhs != 1) MexArguments::raiseError("Must have one output arguments");
    MexArguments::requireRealFullNonstring(prhs[0]);
    // The rule is read before the piston, so a bad rule is reported first.
    call.rule = readRule(nrhs, prhs);
    call.geometry = readPiston(prhs);
    return call;
}

void uploadRule(RectangularPistonCuda2& piston, Rule& rule, bool doublePrecision)
{
    if (rule.table) {
        // A table prints 1 or 3, and an order prints 2 or 4; double precision takes the lower
        // digit.
        std::cout << (doublePrecision ? "1" : "3") << std::endl;
        if (doublePrecision)
            piston.setAbscissasCudaSym_d(rule.order, rule.pairs.data());
        else
            piston.setAbscissasCudaSym(rule.order, rule.pairs.data());
    } else {
        std::cout << (doublePrecision ? "2" : "4") << std::endl;
        piston.setNbAbscissasCuda(rule.order);
    }
}

}  // namespace PistonArguments
