// Building and reading arrays for the users of the host (tests, drivers).

#include <cstdint>
#include <stdexcept>

#include "MexState.h"

namespace mexhost {

namespace {

// Empty dims give a count x 1 column. Otherwise the product must equal count: 6 values pass with
// {2,3} but throw with {2,2}, and a 0 dimension matches only an empty list.
std::vector<mwSize> shapeFor(std::size_t count, std::vector<mwSize> dims)
{
    if (dims.empty()) dims = {count, 1};
    std::size_t n = 1;
    for (mwSize d : dims) n *= d;
    if (n != count) throw std::invalid_argument("the dimensions do not match the number of values");
    return dims;
}

// The block must hold values.size() elements of T; each double is converted by a plain cast.
template <class T>
void fill(void* block, std::vector<double> const& values)
{
    auto* p = static_cast<T*>(block);
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = static_cast<T>(values[i]);
}

// An empty list never touches the block. Classes outside this switch are left unfilled.
void store(mxClassID c, void* block, std::vector<double> const& values)
{
    if (values.empty()) return;
    switch (c) {
    case mxDOUBLE_CLASS: fill<double>(block, values); break;
    case mxSINGLE_CLASS: fill<float>(block, values); break;
    case mxINT8_CLASS: fill<std::int8_t>(block, values); break;
    case mxUINT8_CLASS: fill<std::uint8_t>(block, values); break;
    case mxINT16_CLASS: fill<std::int16_t>(block, values); break;
    case mxUINT16_CLASS: fill<std::uint16_t>(block, values); break;
    case mxINT32_CLASS: fill<std::int32_t>(block, values); break;
    case mxUINT32_CLASS: fill<std::uint32_t>(block, values); break;
    case mxINT64_CLASS: fill<std::int64_t>(block, values); break;
    case mxUINT64_CLASS: fill<std::uint64_t>(block, values); break;
    case mxLOGICAL_CLASS: fill<bool>(block, values); break;
    case mxCHAR_CLASS: fill<mxChar>(block, values); break;
    default: break;
    }
}

// The shape and the part lengths are checked before any array is created.
Array make(mxClassID c, std::vector<double> const& re, std::vector<double> const* im,
           std::vector<mwSize> dims)
{
    dims = shapeFor(re.size(), std::move(dims));
    if (im && im->size() != re.size())
        throw std::invalid_argument("real and imaginary parts differ in length");
    Array a(mxCreateNumericArray_730(dims.size(), dims.data(), c, im ? mxCOMPLEX : mxREAL));
    if (!a) throw std::invalid_argument("the host cannot hold arrays of that class");
    store(c, a->re, re);
    // The imaginary part is written only when a complex array was asked for and the created array
    // has an imaginary block.
    if (im && a->im) store(c, a->im, *im);
    return a;
}

// An imaginary read of a real array gives an empty vector, not zeros.
std::vector<double> values(mxArray const* a, bool imaginary)
{
    if (!a || !detail::host().arrays.count(const_cast<mxArray*>(a)))
        throw std::invalid_argument("not a live array");
    std::vector<double> v;
    if (imaginary && !a->complex) return v;
    if (a->sparse) {
        // Expanded to all m x n values in column-major order.
        v.assign(a->count(), 0.0);
        // Entry k of column j lands at row + rows*j: in a 3x2 array with ir {2,0} and jc {0,1,2},
        // entry 0 goes to v[2] and entry 1 to v[3].
        for (mwSize j = 0; j < a->dims[1]; ++j)
            for (mwIndex k = a->jc[j]; k < a->jc[j + 1]; ++k)
                v[a->ir[k] + a->dims[0] * j] = detail::valueOf(a, imaginary, k);
        return v;
    }
    // Dense arrays are read element by element in storage order; valueOf does the conversion to
    // double for each class.
    v.resize(a->count());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = detail::valueOf(a, imaginary, i);
    return v;
}

}  // namespace

Array doubles(std::vector<double> const& values, std::vector<mwSize> dims)
{
    return make(mxDOUBLE_CLASS, values, nullptr, std::move(dims));
}

Array complexDoubles(std::vector<double> const& re, std::vector<double> const& im,
                     std::vector<mwSize> dims)
{
    return make(mxDOUBLE_CLASS, re, &im, std::move(dims));
}

Array scalar(double value) { return doubles({value}, {1, 1}); }

Array complexScalar(double re, double im) { return complexDoubles({re}, {im}, {1, 1}); }

Array string(std::string const& text) { return Array(mxCreateString(text.c_str())); }

Array empty(mwSize m, mwSize n) { return Array(mxCreateDoubleMatrix_730(m, n, mxREAL)); }

Array numeric(mxClassID classid, std::vector<double> const& values, std::vector<mwSize> dims)
{
    return make(classid, values, nullptr, std::move(dims));
}

// Entries must rise strictly by column, then by row, so duplicates are rejected. Room is made for
// exactly entries.size() nonzeros.
Array sparse(mwSize m, mwSize n, std::vector<SparseEntry> const& entries)
{
    Array a(mxCreateSparse_730(m, n, entries.size(), mxREAL));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        SparseEntry const& e = entries[k];
        if (e.row >= m || e.column >= n)
            throw std::invalid_argument("sparse entry outside the array");
        if (k > 0 && (e.column < entries[k - 1].column ||
                      (e.column == entries[k - 1].column && e.row <= entries[k - 1].row)))
            throw std::invalid_argument("sparse entries must be ordered by column, then row");
        mxGetPr(a.get())[k] = e.value;
        a->ir[k] = e.row;
        // Each entry sets jc for every later column boundary, so empty columns and the columns
        // after the last entry end at the running count. For n=3 with entries at (0,0) and (1,2),
        // jc[1..3] becomes 1,1,2.
        for (mwSize j = e.column + 1; j <= n; ++j) a->jc[j] = k + 1;
    }
    return a;
}

std::vector<mwSize> dims(mxArray const* a)
{
    mwSize const* d = mxGetDimensions_730(a);
    // A null from the dimension query is taken to mean that the array is not live.
    if (!d) throw std::invalid_argument("not a live array");
    return std::vector<mwSize>(d, d + mxGetNumberOfDimensions_730(a));
}

std::vector<double> real(mxArray const* a) { return values(a, false); }
std::vector<double> imag(mxArray const* a) { return values(a, true); }

std::string text(mxArray const* a)
{
    if (!mxIsChar(a)) throw std::invalid_argument("not a character array");
    auto const* chars = static_cast<mxChar const*>(a->re);
    std::string s;
    // Each mxChar becomes one char in storage order; the length comes from the element count, not
    // from a terminator.
    for (std::size_t i = 0; i < a->count(); ++i) s += static_cast<char>(chars[i]);
    return s;
}

}  // namespace mexhost
