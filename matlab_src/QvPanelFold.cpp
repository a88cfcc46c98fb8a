// QvPanelFold: the merge of an element field with per-element phase terms.
//   field = QvPanelFold(data, phaseterms, sx, sy, offx, offy, mode)
// data is the element field (d0 x d1 or d0 x d1 x d2, real or complex),
// phaseterms the sx x sy complex weights, offx and offy the element pitch in
// samples. The result has nx x ny x d2 points, nx = d0 - (sx - 1) offx and
// ny = d1 - (sy - 1) offy. 'cpu' sums data(x + i offx, y + j offy, z) times
// phaseterms(i, j); 'cuda' sums data(|x - i offx|, |y - j offy|, z) times
// phaseterms(i, j) (the offsets enter with the opposite sign, negative
// indices mirrored) for at most 11 x 33 elements.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "FastNearfield/RectilinearTransducerArray.h"
#include "FastNearfield/RectilinearTransducerArrayCuda.h"
#include "MexArguments.h"
#include "MexCallFrame.h"
#include "PanelArguments.h"
#include "mex.h"

namespace {

// The bytes the process can hope to hold: the machine's physical memory, or
// less under an address-space or data-size limit.
uint64_t hostMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    uint64_t bytes = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : UINT64_MAX;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bytes = std::min<uint64_t>(bytes, uint64_t(limit.rlim_cur));
    }
    return bytes;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::KeepHandler);

    if (nrhs != 7) {
        mexErrMsgTxt("Must have ten or eleven input argument\n( data, phaseterms, sx, sy, offx, offy, 'cuda' | 'cpu'");
        return;
    }
    if (nlhs != 1) {
        mexErrMsgTxt("Must have one output arguments");
        return;
    }

    const double* dataR = MexArguments::doubleValues(prhs[0], 1);
    const double* dataI = mxGetPi(prhs[0]);
    const double* phaseR = MexArguments::doubleValues(prhs[1], 2);
    const double* phaseI = mxGetPi(prhs[1]);
    const char* const countMessage = "Element counts (arguments 3 and 4) must be finite numbers within the int range.";
    const int sx = MexArguments::truncatedInt(MexArguments::scalar(prhs[2], 3), countMessage);
    const int sy = MexArguments::truncatedInt(MexArguments::scalar(prhs[3], 4), countMessage);
    const char* const offsetMessage = "Offsets (arguments 5 and 6) must be finite and not negative.";
    const int offx = MexArguments::truncatedInt(MexArguments::scalar(prhs[4], 5), offsetMessage);
    const int offy = MexArguments::truncatedInt(MexArguments::scalar(prhs[5], 6), offsetMessage);
    if (offx < 0 || offy < 0) {
        mexErrMsgTxt(offsetMessage);
        return;
    }

    const bool gpu =
        PanelArguments::readMode(prhs[6], "Input 7 must be a character string and either be 'cuda' or 'cpu'");
    if (int64_t(mxGetM(prhs[1])) != sx) {
        mexErrMsgTxt("X size of array and phaseterms do not match");
        return;
    }
    if (int64_t(mxGetN(prhs[1])) != sy) {
        mexErrMsgTxt("Y size of array and phaseterms do not match");
        return;
    }

    std::cout << "Set focus from complex phase terms." << std::endl;
    const size_t nterms = size_t(sx) * size_t(sy);
    std::vector<float> phase(2 * nterms);
    for (size_t i = 0; i < nterms; ++i) {
        phase[2 * i] = float(phaseR[i]);
        phase[2 * i + 1] = phaseI ? float(phaseI[i]) : 0.0f;
    }

    std::cout << "A" << std::endl;
    const mwSize ndims = mxGetNumberOfDimensions(prhs[0]);
    const mwSize* dims = mxGetDimensions(prhs[0]);
    const size_t d0 = dims[0];
    std::cout << "A1" << std::endl;
    size_t d1 = 1, d2 = 1;
    if (ndims > 1) {
        std::cout << "A2" << std::endl;
        d1 = dims[1];
    }
    if (ndims == 3) {
        std::cout << "A3" << std::endl;
        d2 = dims[2];
    }
    std::cout << "A4: " << d0 << " " << d1 << " " << d2 << std::endl;
    std::cout << "size: " << d0 * d1 * d2 << std::endl;
    // The merges count samples in int.
    if (d0 > size_t(INT_MAX) || d1 > size_t(INT_MAX) || d2 > size_t(INT_MAX) ||
        (d0 && d1 && d2 > size_t(INT_MAX) / d0 / d1)) {
        mexErrMsgTxt("The data (argument 1) must have at most 2147483647 values.");
        return;
    }

    const size_t n = d0 * d1 * d2;
    std::cout << "B" << std::endl;
    std::vector<float> fdataR(dataR, dataR + n);
    std::cout << "C" << std::endl;
    std::vector<float> fdataI(n, 0.0f);
    if (dataI) std::copy(dataI, dataI + n, fdataI.begin());
    std::cout << "D" << std::endl;

    const int64_t nx = int64_t(d0) - int64_t(sx - 1) * offx;
    const int64_t ny = int64_t(d1) - int64_t(sy - 1) * offy;
    if (nx < 1 || ny < 1 || nx > INT_MAX || ny > INT_MAX) {
        mexErrMsgTxt("The data (argument 1) must be larger than the array: nx and ny must be at least 1.");
        return;
    }
    // With fewer than one element along an axis the result grows with the
    // offset: the merges count its values in int, and its two float parts and
    // the complex output must fit in the host's memory.
    const uint64_t m64 = uint64_t(nx) * uint64_t(ny) * uint64_t(d2);
    if (m64 > uint64_t(INT_MAX)) {
        mexErrMsgTxt("The result (nx x ny x d2 values) must have at most 2147483647 values.");
        return;
    }
    if (m64 * (2 * sizeof(float) + 2 * sizeof(double)) > hostMemoryBytes()) {
        mexErrMsgTxt("The result (nx x ny x d2 values) does not fit in the host's memory.");
        return;
    }
    // Along an axis of one element the pitch does not enter the sum; the GPU
    // merge lays out its blocks by the pitch and needs a positive one: 1, the
    // pitch of the smallest launch. Its checks come before the result is
    // allocated.
    const int pitchx = sx <= 1 ? 1 : offx, pitchy = sy <= 1 ? 1 : offy;
    if (gpu) do_mergeData_check(int(nx), int(ny), int(d2), int(d0), int(d1), int(d2), sx, sy, pitchx, pitchy);
    std::cout << "nsize: " << nx << " " << ny << " " << d2 << std::endl;
    const size_t m = size_t(m64);
    std::vector<float> resultR(m, 0.0f), resultI(m, 0.0f);
    std::cout << "E" << std::endl;

    if (gpu) {
        do_mergeData(resultR.data(), resultI.data(), fdataR.data(), fdataI.data(), int(nx), int(ny), int(d2), int(d0),
                     int(d1), int(d2), phase.data(), sx, sy, pitchx, pitchy, 0, 0);
    } else {
        do_mergeData_gold(resultR.data(), resultI.data(), fdataR.data(), fdataI.data(), int(nx), int(ny), int(d2),
                          int(d0), int(d1), int(d2), phase.data(), sx, sy, offx, offy, 0, 0);
    }

    std::cout << "F" << std::endl;
    const mwSize outDims[3] = {mwSize(nx), mwSize(ny), mwSize(d2)};
    plhs[0] = mxCreateNumericArray(3, outDims, mxDOUBLE_CLASS, mxCOMPLEX);
    double* re = mxGetPr(plhs[0]);
    double* im = mxGetPi(plhs[0]);
    std::copy(resultR.begin(), resultR.end(), re);
    std::copy(resultI.begin(), resultI.end(), im);
}
