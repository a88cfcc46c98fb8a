// QvSlabProp: propagates a square complex source plane through sz planes with
// the angular spectrum approach on the GPU.
//   field = QvSlabProp(plane, [sx sy sz], [dx dy dz], k, z0, alpha [, type [, name]])
// type: 'P', 'Pa' (default), 'V' or 'Va', optionally followed by 'd' for
// double precision; name: a variable of the base workspace that receives the
// spectrum of the source plane. Plane z of the result (third index z + 1) is
// the field at z0 + z dz, unnormalised (times sx sy).
#include <climits>
#include <complex>
#include <cstring>
#include <iostream>
#include <vector>

#include "MexArguments.h"
#include "MexCallFrame.h"
#include "asa/AngularSpectrumApproach.h"
#include "mex.h"

namespace {

struct Call {
    int mode = 1;
    bool doublePrecision = false;
    bool named = false;
    std::string name;
    int sx = 0, sz = 0;
    double dx = 0, dy = 0, dz = 0, k = 0, z0 = 0, alpha = 0;
};

// The type text: P or V, a lower-case a for the restricted form, then d for
// double precision; any other first character keeps the restricted pressure.
void parseType(const char* t, Call& call)
{
    size_t next = 0;
    if (t[0] == 'P' || t[0] == 'V') {
        bool const restricted = t[1] == 'a';
        call.mode = (t[0] == 'P' ? 0 : 2) + (restricted ? 1 : 0);
        next = restricted ? 2 : 1;
    }
    call.doublePrecision = t[next] == 'd';
}

// A MATLAB variable name: a letter, then letters, digits or underscores, at
// most 63 characters. MATLAB's mexPutVariable refuses any other name, while
// Octave's makes a variable that no statement can reach.
bool isVariableName(const char* name)
{
    auto const letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    size_t const length = std::strlen(name);
    if (length == 0 || length > 63 || !letter(name[0])) return false;
    for (size_t i = 1; i < length; ++i)
        if (!letter(name[i]) && !(name[i] >= '0' && name[i] <= '9') && name[i] != '_') return false;
    return true;
}

template <typename T>
void propagate(Call const& c, const double* re, const double* im, mxArray* out)
{
    AngularSpectrumApproach<T> model(c.sx);
    model.param.k = c.k;
    model.param.dx = c.dx;
    model.initWavenumbers();

    size_t const n = size_t(c.sx) * size_t(c.sx);
    typename AngularSpectrumApproach<T>::ComplexArrayT plane(n), spectrum(n);
    for (size_t i = 0; i < n; ++i) plane[i] = std::complex<T>(T(re[i]), im ? T(im[i]) : T(0));
    model.fourier(spectrum, plane, true, true);

    if (c.named) {
        mwSize const dims[2] = {mwSize(c.sx), mwSize(c.sx)};
        mxArray* var = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxCOMPLEX);
        double* vr = mxGetPr(var);
        double* vi = mxGetPi(var);
        for (size_t i = 0; i < n; ++i) {
            vr[i] = double(spectrum[i].real());
            vi[i] = double(spectrum[i].imag());
        }
        int const result = isVariableName(c.name.c_str()) ? mexPutVariable("base", c.name.c_str(), var) : 1;
        mxDestroyArray(var);
        if (result != 0) mexErrMsgTxt("failed to send data to Matlab variable by name");
    }

    std::vector<std::complex<T>> volume(n * size_t(c.sz));
    model.compute_asa(volume.data(), spectrum.data(), c.sx, c.sx, c.sz, c.dx, c.dy, c.dz, c.z0, c.k, c.alpha, c.mode);
    double* fr = mxGetPr(out);
    double* fi = mxGetPi(out);
    for (size_t i = 0; i < volume.size(); ++i) {
        fr[i] = double(volume[i].real());
        fi[i] = double(volume[i].imag());
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::ResetHandler);

    if (nrhs < 6 || nrhs > 8)
        mexErrMsgTxt("Must have four to six input argument: (complex) input field, 3d integer vector of sizes, "
                     "3d double vector of distances, z0, wavenumber k, attenuation alpha, type [P|Pa|V|Va]");
    if (nlhs != 1) mexErrMsgTxt("Must have one output arguments");
    if (mxIsSparse(prhs[0]) || mxIsChar(prhs[0])) mexErrMsgTxt("Input must be full, and nonstring");
    if (!mxIsDouble(prhs[0])) mexErrMsgTxt("First argument must be double precision.");
    // The plane's values are taken before anything asks for its dimensions:
    // Octave's mx layer keeps a copy of a complex array's dimensions asked for
    // first, which a long loop of calls would pile up.
    const double* planeRe = mxGetPr(prhs[0]);
    const double* planeIm = mxIsComplex(prhs[0]) ? mxGetPi(prhs[0]) : nullptr;
    if (!mxIsDouble(prhs[2])) mexErrMsgTxt("Third argument must be double precision.");
    if (!mxIsDouble(prhs[3])) mexErrMsgTxt("Fourth argument must be double precision.");

    Call call;
    if (nrhs >= 7) {
        if (!mxIsChar(prhs[6])) mexErrMsgTxt("sixth argument must be a variable name");
        std::string const type = MexArguments::text(prhs[6]);
        if (type.empty()) mexErrMsgTxt("Fourth argument must have at least one character");
        parseType(type.c_str(), call);
    }
    std::cout << "Computation type: " << call.mode << std::endl;
    if (nrhs == 8) {
        if (!mxIsChar(prhs[7])) mexErrMsgTxt("Sixth argument must be a variable name");
        call.named = true;
        call.name = MexArguments::text(prhs[7]);
    }

    if (mxGetNumberOfElements(prhs[2]) != 3) mexErrMsgTxt("Third argument must hold three values: [dx, dy, dz].");
    const double* deltas = MexArguments::realValues(prhs[2], 3);
    if (deltas[0] != deltas[1]) mexErrMsgTxt("Delta in x and y direction must match.");
    // A spacing that is not finite or not above 0, or a distance that is not
    // finite or below 0, gives non-finite or meaningless planes.
    MexArguments::requireRange(deltas[0], "dx", 3, MexArguments::Spacing);
    MexArguments::requireRange(deltas[2], "dz", 3, MexArguments::Distance);
    call.dx = deltas[0];
    call.dy = deltas[1];
    call.dz = deltas[2];
    call.k = MexArguments::scalar(prhs[3], "k", 4, MexArguments::Finite);

    if (mxGetNumberOfElements(prhs[1]) != 3) mexErrMsgTxt("Second argument must hold three values: [sx, sy, sz].");
    const double* sizes = MexArguments::realValues(prhs[1], 2);
    // mxGetN of an array of more dimensions is the product of all but the first.
    if (mxGetNumberOfDimensions(prhs[0]) != 2 || double(mxGetM(prhs[0])) != sizes[0] ||
        double(mxGetN(prhs[0])) != sizes[1])
        mexErrMsgTxt("Dimensions of first argument must match sizes given in second argument");
    if (sizes[0] != sizes[1]) mexErrMsgTxt("input an output object must have a square base plane.");
    const char* const sizeText =
        "Sizes (argument 2) must be at least 1, and the base plane at most 2147483647 samples.";
    call.sx = MexArguments::truncatedInt(sizes[0], sizeText);
    call.sz = MexArguments::truncatedInt(sizes[2], sizeText);
    if (call.sx < 1 || call.sz < 1 || double(call.sx) * call.sx > INT_MAX) mexErrMsgTxt(sizeText);
    call.z0 = MexArguments::scalar(prhs[4], "z0", 5, MexArguments::Distance);
    call.alpha = MexArguments::scalar(prhs[5], "alpha", 6, MexArguments::Finite);

    mexPrintf("sx=%f, sy=%f, sz=%f, dx=%f, dy=%f, dz=%f", sizes[0], sizes[1], sizes[2], call.dx, call.dy, call.dz);
    mexPrintf("k=%f", call.k);

    mwSize const dims[3] = {mwSize(call.sx), mwSize(call.sx), mwSize(call.sz)};
    plhs[0] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
    if (call.doublePrecision)
        propagate<double>(call, planeRe, planeIm, plhs[0]);
    else
        propagate<float>(call, planeRe, planeIm, plhs[0]);
}
