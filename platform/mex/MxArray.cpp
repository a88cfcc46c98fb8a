// MX functions: creation, access and classification of arrays.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "MexState.h"

using mexhost::detail::adopt;
using mexhost::detail::host;
using mexhost::detail::raise;

// Multiplies the dimensions without an overflow check: {2, 3, 4} gives 24, and any zero dimension
// gives 0, so the array stores no values. create checks the product with fitsInMemory before any
// block is sized from it.
std::size_t mxArray_tag::count() const
{
    std::size_t n = 1;
    for (mwSize d : dims) n *= d;
    return n;
}

namespace {

// Byte size of one element of a class; 0 for classes the host cannot hold.
std::size_t elementSizeOf(mxClassID c)
{
    // Returning 0 for the cell, struct, void, function and unknown classes is what makes create
    // give null for them. The sizes must match the C types valueAt reads for each class.
    switch (c) {
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    default: return 0;
    }
}

// Relies on the enum order: double through uint64 are contiguous, while logical and char lie below
// the range and so count as non-numeric.
bool isNumericClass(mxClassID c) { return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS; }

void* allocateBlock(std::size_t n, std::size_t size)
{
    // A zero count gives a null block; empty arrays get their null data pointers this way. calloc
    // zero-fills the block, and an allocation failure raises a MATLAB error that unwinds out of
    // the creator.
    if (n == 0) return nullptr;
    void* p = std::calloc(n, size);
    if (!p) raise("MATLAB:nomem", "Out of memory: cannot create an array of that size.");
    return p;
}

// Works on a half-built array because std::free ignores null. Resetting the fields keeps a second
// call from freeing anything twice.
void freeBlocks(mxArray* a)
{
    std::free(a->re);
    std::free(a->im);
    std::free(a->ir);
    std::free(a->jc);
    a->re = a->im = nullptr;
    a->ir = a->jc = nullptr;
}

// Two dimensions at least; trailing singleton dimensions beyond the second dropped.
std::vector<mwSize> normalisedDims(mwSize ndim, mwSize const* dims)
{
    // Traced: null dims or ndim 0 give 0x0, {5} gives 5x1, {2,3,1,1} gives 2x3, {1,1,1} gives 1x1,
    // and {2,1,3} is kept as it is.
    std::vector<mwSize> d;
    if (dims) d.assign(dims, dims + ndim);
    if (d.empty()) d = {0, 0};
    if (d.size() == 1) d.push_back(1);
    while (d.size() > 2 && d.back() == 1) d.pop_back();
    return d;
}

bool fitsInMemory(std::vector<mwSize> const& dims, std::size_t elementSize)
{
    // Starting the product at the element size yields the byte size of one block: 1000x1000
    // doubles is 8,000,000 bytes. An overflow, anything above PTRDIFF_MAX, or anything above a
    // non-zero blockLimit counts as not fitting.
    std::size_t n = elementSize;
    for (mwSize d : dims)
        if (__builtin_mul_overflow(n, d, &n)) return false;
    std::size_t const limit = host().blockLimit;
    return n <= PTRDIFF_MAX && (limit == 0 || n <= limit);
}

// A new zero-filled array; null for a class the host cannot hold.
mxArray* create(std::vector<mwSize> dims, mxClassID c, mxComplexity flag)
{
    std::size_t size = elementSizeOf(c);
    // The class is checked first, so an unsupported class returns null without raising, even for
    // huge dims.
    if (size == 0) return nullptr;
    if (!fitsInMemory(dims, size)) raise("MATLAB:nomem", "Out of memory: cannot create an array of that size.");
    auto* a = new mxArray;
    a->classid = c;
    // mxCOMPLEX is honoured only for numeric classes; a logical or char array asked for as complex
    // comes out real.
    a->complex = flag == mxCOMPLEX && isNumericClass(c);
    a->dims = std::move(dims);
    a->elementSize = size;
    // The array is registered only after both blocks exist. If the imaginary allocation raises,
    // the real block and the struct are freed before rethrowing, so the host never sees a
    // half-built array.
    try {
        a->re = allocateBlock(a->count(), size);
        if (a->complex) a->im = allocateBlock(a->count(), size);
    } catch (...) {
        freeBlocks(a);
        delete a;
        throw;
    }
    return adopt(a);
}

// Null, freed or foreign pointers all count as unknown, which is why every accessor below answers
// null, 0 or false for them. The const_cast is needed because the set holds non-const pointers.
bool known(mxArray const* a) { return a && host().arrays.count(const_cast<mxArray*>(a)); }

// The value at index i of a block of class c, as a double.
double valueAt(void const* block, mxClassID c, std::size_t i)
{
    // The 64-bit integer cases convert explicitly because doubles lose precision above 2^53.
    switch (c) {
    case mxDOUBLE_CLASS: return static_cast<double const*>(block)[i];
    case mxSINGLE_CLASS: return static_cast<float const*>(block)[i];
    case mxINT8_CLASS: return static_cast<std::int8_t const*>(block)[i];
    case mxUINT8_CLASS: return static_cast<std::uint8_t const*>(block)[i];
    case mxINT16_CLASS: return static_cast<std::int16_t const*>(block)[i];
    case mxUINT16_CLASS: return static_cast<std::uint16_t const*>(block)[i];
    case mxINT32_CLASS: return static_cast<std::int32_t const*>(block)[i];
    case mxUINT32_CLASS: return static_cast<std::uint32_t const*>(block)[i];
    case mxINT64_CLASS: return static_cast<double>(static_cast<std::int64_t const*>(block)[i]);
    case mxUINT64_CLASS: return static_cast<double>(static_cast<std::uint64_t const*>(block)[i]);
    case mxLOGICAL_CLASS: return static_cast<bool const*>(block)[i] ? 1.0 : 0.0;
    case mxCHAR_CLASS: return static_cast<mxChar const*>(block)[i];
    default: return 0.0;
    }
}

}  // namespace

// A missing block (an empty array, or the imaginary part of a real one) gives 0. Otherwise i must
// be below stored().
double mexhost::detail::valueOf(mxArray const* a, bool imaginary, std::size_t i)
{
    void const* block = imaginary ? a->im : a->re;
    return block ? valueAt(block, a->classid, i) : 0.0;
}

extern "C" {

mxArray* mxCreateNumericArray_730(mwSize ndim, const mwSize* dims, mxClassID classid,
                                  mxComplexity flag)
{
    // Only this creator normalises; the matrix creators pass {m, n}, which already has two
    // dimensions.
    return create(normalisedDims(ndim, dims), classid, flag);
}

mxArray* mxCreateNumericMatrix_730(mwSize m, mwSize n, mxClassID classid, mxComplexity flag)
{
    return create({m, n}, classid, flag);
}

mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity flag)
{
    return create({m, n}, mxDOUBLE_CLASS, flag);
}

mxArray* mxCreateDoubleScalar(double value)
{
    // A 1x1 double array always gets a real block, so the dereference has a target.
    mxArray* a = create({1, 1}, mxDOUBLE_CLASS, mxREAL);
    *static_cast<double*>(a->re) = value;
    return a;
}

mxArray* mxCreateLogicalScalar(mxLogical value)
{
    mxArray* a = create({1, 1}, mxLOGICAL_CLASS, mxREAL);
    *static_cast<mxLogical*>(a->re) = value;
    return a;
}

mxArray* mxCreateString(const char* str)
{
    std::size_t n = str ? std::strlen(str) : 0;
    // An empty text gives 0x0 with a null block, so the loop does not run. Casting through
    // unsigned char maps bytes above 127 to code units 128 to 255 rather than negative values.
    mxArray* a = create({n == 0 ? 0u : 1u, n}, mxCHAR_CLASS, mxREAL);
    auto* chars = static_cast<mxChar*>(a->re);
    for (std::size_t i = 0; i < n; ++i) chars[i] = static_cast<unsigned char>(str[i]);
    return a;
}

mxArray* mxCreateSparse_730(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag)
{
    // A zero nzmax is raised to 1, so the value and row blocks exist even with nothing stored. n
    // == SIZE_MAX is rejected before n + 1 can wrap to 0. The jc block starts zero-filled: every
    // column empty, and jc[n] is 0.
    if (nzmax == 0) nzmax = 1;
    if (!fitsInMemory({nzmax}, sizeof(double)) || n == SIZE_MAX ||
        !fitsInMemory({n + 1}, sizeof(mwIndex)))
        raise("MATLAB:nomem", "Out of memory: cannot create an array of that size.");
    auto* a = new mxArray;
    a->classid = mxDOUBLE_CLASS;
    a->complex = flag == mxCOMPLEX;
    a->sparse = true;
    a->dims = {m, n};
    a->nzmax = nzmax;
    try {
        a->re = allocateBlock(nzmax, sizeof(double));
        if (a->complex) a->im = allocateBlock(nzmax, sizeof(double));
        a->ir = static_cast<mwIndex*>(allocateBlock(nzmax, sizeof(mwIndex)));
        a->jc = static_cast<mwIndex*>(allocateBlock(n + 1, sizeof(mwIndex)));
    } catch (...) {
        freeBlocks(a);
        delete a;
        throw;
    }
    return adopt(a);
}

mxArray* mxDuplicateArray(const mxArray* a)
{
    // The copy is created like any new array, so during a call it belongs to that call. The copied
    // byte count comes from stored(), so a sparse copy takes only nzmax values and n + 1 column
    // starts.
    if (!known(a)) return nullptr;
    mxArray* copy = a->sparse ? mxCreateSparse_730(a->dims[0], a->dims[1], a->nzmax,
                                                   a->complex ? mxCOMPLEX : mxREAL)
                              : create(a->dims, a->classid, a->complex ? mxCOMPLEX : mxREAL);
    std::size_t bytes = a->stored() * a->elementSize;
    if (a->re) std::memcpy(copy->re, a->re, bytes);
    if (a->im) std::memcpy(copy->im, a->im, bytes);
    if (a->ir) std::memcpy(copy->ir, a->ir, a->nzmax * sizeof(mwIndex));
    if (a->jc) std::memcpy(copy->jc, a->jc, (a->dims[1] + 1) * sizeof(mwIndex));
    return copy;
}

void mxDestroyArray(mxArray* a)
{
    auto& h = host();
    // Outside a call, any known array can be freed. Inside a call, only arrays in the call's own
    // set can be freed, and erasing first keeps the call end from freeing the array again.
    if (!known(a)) return;
    if (h.call) {
        // A call frees only what it created; arguments and results of
        // earlier calls are not its to free.
        if (!h.call->arrays.erase(a)) return;
    }
    mexhost::detail::release(a);
}

double* mxGetPr(const mxArray* a) { return known(a) ? static_cast<double*>(a->re) : nullptr; }
double* mxGetPi(const mxArray* a) { return known(a) ? static_cast<double*>(a->im) : nullptr; }
void* mxGetData(const mxArray* a) { return known(a) ? a->re : nullptr; }
void* mxGetImagData(const mxArray* a) { return known(a) ? a->im : nullptr; }
mwIndex* mxGetIr_730(const mxArray* a) { return known(a) ? a->ir : nullptr; }
mwIndex* mxGetJc_730(const mxArray* a) { return known(a) ? a->jc : nullptr; }
mwSize mxGetNzmax_730(const mxArray* a) { return known(a) ? a->nzmax : 0; }

size_t mxGetM(const mxArray* a) { return known(a) ? a->dims[0] : 0; }

size_t mxGetN(const mxArray* a)
{
    // Every dimension after the first is folded into the column count: 2x3x4 gives 12.
    if (!known(a)) return 0;
    std::size_t n = 1;
    for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
    return n;
}

mwSize mxGetNumberOfDimensions_730(const mxArray* a) { return known(a) ? a->dims.size() : 0; }
const mwSize* mxGetDimensions_730(const mxArray* a) { return known(a) ? a->dims.data() : nullptr; }
size_t mxGetNumberOfElements(const mxArray* a) { return known(a) ? a->count() : 0; }
size_t mxGetElementSize(const mxArray* a) { return known(a) ? a->elementSize : 0; }
int mxIsEmpty(const mxArray* a) { return known(a) && a->count() == 0; }

double mxGetScalar(const mxArray* a)
{
    if (!known(a) || a->count() == 0) return 0.0;
    // jc[n] is the number of stored values. When it is non-zero, element 0 of the value block is
    // the first stored value.
    if (a->sparse && a->jc[a->dims[1]] == 0) return 0.0;  // no stored value
    return mexhost::detail::valueOf(a, false, 0);
}

mxClassID mxGetClassID(const mxArray* a) { return known(a) ? a->classid : mxUNKNOWN_CLASS; }

const char* mxGetClassName(const mxArray* a)
{
    // An unknown array maps to mxUNKNOWN_CLASS and so to "unknown".
    switch (mxGetClassID(a)) {
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    default: return "unknown";
    }
}

int mxIsClass(const mxArray* a, const char* name)
{
    if (!known(a) || !name) return 0;
    // "numeric" is the only special name. "sparse" is compared against "double" and so answers
    // false.
    if (std::strcmp(name, "numeric") == 0) return isNumericClass(a->classid);
    return std::strcmp(name, mxGetClassName(a)) == 0;
}

int mxIsComplex(const mxArray* a) { return known(a) && a->complex; }
int mxIsSparse(const mxArray* a) { return known(a) && a->sparse; }
int mxIsChar(const mxArray* a) { return mxGetClassID(a) == mxCHAR_CLASS; }
int mxIsDouble(const mxArray* a) { return mxGetClassID(a) == mxDOUBLE_CLASS; }
int mxIsSingle(const mxArray* a) { return mxGetClassID(a) == mxSINGLE_CLASS; }
int mxIsInt32(const mxArray* a) { return mxGetClassID(a) == mxINT32_CLASS; }
int mxIsLogical(const mxArray* a) { return mxGetClassID(a) == mxLOGICAL_CLASS; }
int mxIsNumeric(const mxArray* a) { return known(a) && isNumericClass(a->classid); }

char* mxArrayToString(const mxArray* a)
{
    // n is the element count: an empty character array gives a one-byte buffer holding only the
    // terminator. The char cast keeps the low byte of each code unit.
    if (!mxIsChar(a)) return nullptr;
    std::size_t n = a->count();
    auto* s = static_cast<char*>(mxMalloc(n + 1));
    auto const* chars = static_cast<mxChar const*>(a->re);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(chars[i]);
    s[n] = '\0';
    return s;
}

void* mxMalloc(size_t n)
{
    // Asking for at least one byte gives every call a distinct non-null pointer to register.
    // Registering it in the call frame lets the call end reclaim it.
    void* p = std::malloc(n ? n : 1);
    if (!p) raise("MATLAB:nomem", "Out of memory: cannot allocate that many bytes.");
    auto& h = host();
    h.blocks.insert(p);
    if (h.call) h.call->blocks.insert(p);
    return p;
}

void* mxCalloc(size_t n, size_t size)
{
    std::size_t bytes;
    // The overflow check runs before mxMalloc sees the product; with a zero size, memset clears
    // nothing.
    if (__builtin_mul_overflow(n, size, &bytes))
        raise("MATLAB:nomem", "Out of memory: cannot allocate that many bytes.");
    void* p = mxMalloc(bytes);
    std::memset(p, 0, bytes);
    return p;
}

void mxFree(void* p)
{
    auto& h = host();
    // Unknown pointers are ignored. Inside a call, a block from another call or from outside any
    // call stays allocated.
    if (!p || !h.blocks.count(p)) return;
    if (h.call && !h.call->blocks.erase(p)) return;
    h.blocks.erase(p);
    std::free(p);
}

}  // extern "C"
