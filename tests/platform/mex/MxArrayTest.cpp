#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "MexHost.h"
#include "support/Capture.h"

namespace {

using mexhost::Array;

TEST(MxArrayTest, DoublesAreColumnMajor)
{
    // MATLAB's [11 12 13; 21 22 23]: element (i, j) is value i + 2 j.
    Array a = mexhost::doubles({11, 21, 12, 22, 13, 23}, {2, 3});
    // mxGetM counts rows and mxGetN columns.
    ASSERT_EQ(2u, mxGetM(a.get()));
    ASSERT_EQ(3u, mxGetN(a.get()));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(10.0 * (i + 1) + (j + 1), mxGetPr(a.get())[i + 2 * j]);
    // A real array has no imaginary block at all, not a block of zeros.
    EXPECT_EQ(nullptr, mxGetPi(a.get()));
    EXPECT_FALSE(mxIsComplex(a.get()));
    // For a double array, the generic data pointer and the real pointer are the same block.
    EXPECT_EQ(mxGetPr(a.get()), mxGetData(a.get()));
}

// One creation request: the dimensions passed in, the dimensions the array must report, and its
// column count.
struct ShapeCase {
    std::vector<mwSize> asked;
    std::vector<mwSize> kept;
    size_t n;  // mxGetN: all dimensions but the first
};

class MxShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MxShapeTest, KeepsTwoDimensionsAndDropsTrailingOnes)
{
    ShapeCase const& c = GetParam();
    // Complex, so that both the real and the imaginary block are checked for size.
    Array a(mxCreateNumericArray(c.asked.size(), c.asked.data(), mxDOUBLE_CLASS, mxCOMPLEX));
    ASSERT_TRUE(a);
    EXPECT_EQ(c.kept, mexhost::dims(a.get()));
    EXPECT_EQ(c.kept.size(), mxGetNumberOfDimensions(a.get()));
    EXPECT_EQ(c.kept[0], mxGetM(a.get()));
    EXPECT_EQ(c.n, mxGetN(a.get()));
    // For {2, 1, 4, 1}: kept is {2, 1, 4}, n is 4, so the count is 2 * 4 = 8.
    size_t count = c.kept[0] * c.n;
    EXPECT_EQ(count, mxGetNumberOfElements(a.get()));
    EXPECT_EQ(count == 0, mxIsEmpty(a.get()) != 0);
    if (count > 0) {
        // Both blocks hold every element and start at zero.
        EXPECT_EQ(0.0, mxGetPr(a.get())[count - 1]);
        EXPECT_EQ(0.0, mxGetPi(a.get())[count - 1]);
    }
}

// No dimensions give 0 x 0, one dimension gains a trailing 1, trailing ones are dropped but never
// below two, and a zero anywhere makes the count 0.
INSTANTIATE_TEST_SUITE_P(Shapes, MxShapeTest,
                         ::testing::Values(ShapeCase{{}, {0, 0}, 0},
                                           ShapeCase{{5}, {5, 1}, 1},
                                           ShapeCase{{2, 3}, {2, 3}, 3},
                                           ShapeCase{{2, 3, 1, 1}, {2, 3}, 3},
                                           ShapeCase{{2, 1, 4, 1}, {2, 1, 4}, 4},
                                           ShapeCase{{1, 1, 1}, {1, 1}, 1},
                                           ShapeCase{{3, 0, 2}, {3, 0, 2}, 0},
                                           ShapeCase{{2, 3, 4, 5}, {2, 3, 4, 5}, 60}),
                         [](auto const& info) {
                             std::string name = "Dims";
                             // Builds names such as Dims_2_3_1_1 from the requested dimensions;
                             // the empty request is named just Dims.
                             for (mwSize d : info.param.asked) name += "_" + std::to_string(d);
                             return name;
                         });

TEST(MxArrayTest, ComplexPartsAreSeparateBlocks)
{
    Array a = mexhost::complexDoubles({1, 2, 3}, {-4, -5, -6}, {1, 3});
    ASSERT_TRUE(mxIsComplex(a.get()));
    double const* re = mxGetPr(a.get());
    double const* im = mxGetPi(a.get());
    EXPECT_EQ((std::vector<double>{1, 2, 3}), std::vector<double>(re, re + 3));
    EXPECT_EQ((std::vector<double>{-4, -5, -6}), std::vector<double>(im, im + 3));
    // mxGetImagData hands out the same block as mxGetPi, only untyped.
    EXPECT_EQ(static_cast<void*>(mxGetPi(a.get())), mxGetImagData(a.get()));
    EXPECT_EQ(1.0, mxGetScalar(a.get()));  // the real part of the first element
}

// One line per class: what a first value of 7.75 reads back as.
struct ClassCase {
    mxClassID id;
    char const* name;
    // Bytes per element, as mxGetElementSize must report it.
    size_t elementSize;
    double first;  // 7.75 converted to the class, read back as a double
    // Whether both mxIsNumeric and the class name "numeric" must answer true.
    bool numeric;
};

class MxClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(MxClassTest, ClassTestsAndScalarConversion)
{
    ClassCase const& c = GetParam();
    // A 2 x 2 array whose first element is 7.75 converted to the class under test.
    Array a = mexhost::numeric(c.id, {7.75, 1, 0, 1}, {2, 2});
    EXPECT_EQ(c.id, mxGetClassID(a.get()));
    EXPECT_STREQ(c.name, mxGetClassName(a.get()));
    EXPECT_TRUE(mxIsClass(a.get(), c.name));
    // No class is named "sparse", whatever the array.
    EXPECT_FALSE(mxIsClass(a.get(), "sparse"));
    EXPECT_EQ(c.numeric, mxIsNumeric(a.get()) != 0);
    EXPECT_EQ(c.numeric, mxIsClass(a.get(), "numeric") != 0);
    EXPECT_EQ(c.id == mxDOUBLE_CLASS, mxIsDouble(a.get()) != 0);
    EXPECT_EQ(c.id == mxSINGLE_CLASS, mxIsSingle(a.get()) != 0);
    EXPECT_EQ(c.id == mxINT32_CLASS, mxIsInt32(a.get()) != 0);
    EXPECT_EQ(c.id == mxLOGICAL_CLASS, mxIsLogical(a.get()) != 0);
    EXPECT_EQ(c.id == mxCHAR_CLASS, mxIsChar(a.get()) != 0);
    EXPECT_EQ(c.elementSize, mxGetElementSize(a.get()));
    // Per the table, integer and char classes read back 7, so the fraction is dropped rather than
    // rounded to 8, and logical reads back 1.
    EXPECT_EQ(c.first, mxGetScalar(a.get()));
    // mxGetPr hands out the data block whatever the class.
    EXPECT_EQ(mxGetData(a.get()), static_cast<void*>(mxGetPr(a.get())));
}

INSTANTIATE_TEST_SUITE_P(
    Classes, MxClassTest,
    ::testing::Values(ClassCase{mxDOUBLE_CLASS, "double", 8, 7.75, true},
                      ClassCase{mxSINGLE_CLASS, "single", 4, 7.75, true},
                      ClassCase{mxINT32_CLASS, "int32", 4, 7.0, true},
                      ClassCase{mxUINT8_CLASS, "uint8", 1, 7.0, true},
                      ClassCase{mxLOGICAL_CLASS, "logical", 1, 1.0, false},
                      ClassCase{mxCHAR_CLASS, "char", 2, 7.0, false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(MxArrayTest, SingleDataHoldsFloats)
{
    Array a = mexhost::numeric(mxSINGLE_CLASS, {0.1, 3}, {1, 2});
    // The data block holds 4-byte floats, not doubles.
    float const* f = static_cast<float const*>(mxGetData(a.get()));
    EXPECT_EQ(0.1f, f[0]);
    EXPECT_EQ(3.0f, f[1]);
    // real widens each float, so 0.1 comes back as the float nearest 0.1, not as the double 0.1.
    EXPECT_EQ((std::vector<double>{double(0.1f), 3.0}), mexhost::real(a.get()));
}

TEST(MxArrayTest, StringsAndTheirText)
{
    Array s = mexhost::string("info");
    // A string is a 1 x N row of characters.
    EXPECT_EQ((std::vector<mwSize>{1, 4}), mexhost::dims(s.get()));
    EXPECT_TRUE(mxIsChar(s.get()));
    EXPECT_FALSE(mxIsDouble(s.get()));
    char* t = mxArrayToString(s.get());
    EXPECT_STREQ("info", t);
    // The text from mxArrayToString belongs to the caller and is released with mxFree.
    mxFree(t);
    // The scalar of a char array is the code of its first character.
    EXPECT_EQ('i', mxGetScalar(s.get()));

    Array e = mexhost::string("");
    // The empty string is 0 x 0, not 1 x 0.
    EXPECT_EQ((std::vector<mwSize>{0, 0}), mexhost::dims(e.get()));
    t = mxArrayToString(e.get());
    EXPECT_STREQ("", t);
    mxFree(t);

    // A 2 x 2 character array ['ab'; 'cd'] reads column by column.
    Array m = mexhost::numeric(mxCHAR_CLASS, {'a', 'c', 'b', 'd'}, {2, 2});
    // text reads column by column: 'a', 'c', 'b', 'd' gives "acbd".
    EXPECT_EQ("acbd", mexhost::text(m.get()));

    Array d = mexhost::scalar(1);
    // Asking for the text of a non-char array gives null.
    EXPECT_EQ(nullptr, mxArrayToString(d.get()));
}

TEST(MxArrayTest, SparseArraysCarryTheFlag)
{
    // [5 0; 0 0; 0 7]
    Array a = mexhost::sparse(3, 2, {{0, 0, 5}, {2, 1, 7}});
    EXPECT_TRUE(mxIsSparse(a.get()));
    // As in MATLAB and Octave, sparse is not a class: the class is double.
    EXPECT_FALSE(mxIsClass(a.get(), "sparse"));
    EXPECT_TRUE(mxIsClass(a.get(), "double"));
    EXPECT_TRUE(mxIsDouble(a.get()));
    EXPECT_EQ(3u, mxGetM(a.get()));
    EXPECT_EQ(2u, mxGetN(a.get()));
    EXPECT_EQ(5.0, mxGetScalar(a.get()));
    EXPECT_EQ((std::vector<double>{5, 0, 0, 0, 0, 7}), mexhost::real(a.get()));
    // The column index table has N + 1 entries; its last one is the number of stored values, here
    // 2.
    EXPECT_EQ(2u, mxGetJc(a.get())[2]);

    Array z = mexhost::sparse(2, 2, {});
    EXPECT_EQ(0.0, mxGetScalar(z.get()));
    // These two entries list row 1 before row 0 within column 0; this set is refused with
    // invalid_argument.
    EXPECT_THROW(mexhost::sparse(2, 2, {{1, 0, 1}, {0, 0, 1}}), std::invalid_argument);
}

TEST(MxArrayTest, DuplicateIsDeep)
{
    // Without a shape the two values make a two-element array.
    Array a = mexhost::complexDoubles({1, 2}, {3, 4});
    Array b(mxDuplicateArray(a.get()));
    // Writes to the copy must not reach the original.
    mxGetPr(b.get())[0] = 9;
    mxGetPi(b.get())[1] = 9;
    EXPECT_EQ((std::vector<double>{1, 2}), mexhost::real(a.get()));
    EXPECT_EQ((std::vector<double>{3, 4}), mexhost::imag(a.get()));
    EXPECT_EQ((std::vector<double>{9, 2}), mexhost::real(b.get()));
    // The sparse temporary dies at the end of this statement; the duplicate must survive it with
    // its own data.
    Array s(mxDuplicateArray(mexhost::sparse(2, 1, {{1, 0, 4}}).get()));
    EXPECT_EQ((std::vector<double>{0, 4}), mexhost::real(s.get()));
}

TEST(MxArrayTest, InvalidUseIsHarmless)
{
    size_t arrays = mexhost::liveArrays();
    // Cell and struct are not numeric classes: creation gives null and no array is counted.
    EXPECT_EQ(nullptr, mxCreateNumericMatrix(2, 2, mxCELL_CLASS, mxREAL));
    EXPECT_EQ(nullptr, mxCreateNumericMatrix(2, 2, mxSTRUCT_CLASS, mxREAL));
    EXPECT_EQ(arrays, mexhost::liveArrays());

    // Logical and character arrays have no imaginary part.
    Array l(mxCreateNumericMatrix(1, 1, mxLOGICAL_CLASS, mxCOMPLEX));
    // The complex flag is dropped for logical arrays.
    EXPECT_FALSE(mxIsComplex(l.get()));

    mxArray* none = nullptr;
    // A null array reads as empty: null data, 0 rows, scalar 0, the unknown class; destroying or
    // freeing null does nothing.
    EXPECT_EQ(nullptr, mxGetPr(none));
    EXPECT_EQ(0u, mxGetM(none));
    EXPECT_EQ(0.0, mxGetScalar(none));
    EXPECT_EQ(mxUNKNOWN_CLASS, mxGetClassID(none));
    EXPECT_FALSE(mxIsClass(none, "double"));
    mxDestroyArray(none);
    mxFree(nullptr);

    Array e = mexhost::empty(0, 3);
    // An empty array has no data block, and its scalar reads 0 when no call is running.
    EXPECT_EQ(nullptr, mxGetPr(e.get()));
    EXPECT_EQ(0.0, mxGetScalar(e.get()));

    // Too large to exist: outside a call that is an exception for the caller.
    EXPECT_THROW(mxCreateDoubleMatrix(SIZE_MAX / 2, 4, mxREAL), std::runtime_error);
    // Two more than at the start: l and e are still alive.
    EXPECT_EQ(arrays + 2, mexhost::liveArrays());

    // Three values cannot fill a 2 x 2 shape.
    EXPECT_THROW(mexhost::doubles({1, 2, 3}, {2, 2}), std::invalid_argument);
}

TEST(MxArrayTest, BlockLimitRefusesLargerArraysAsOutOfMemory)
{
    size_t const arrays = mexhost::liveArrays();
    // The limit is in bytes per block: 800 bytes hold 100 doubles.
    mexhost::setArrayBlockLimit(800);
    {
        // 100 doubles per part fit; 101 do not, in either part or as a sparse array.
        Array fits(mxCreateDoubleMatrix(10, 10, mxCOMPLEX));
        // A complex 10 x 10 array needs two blocks of 800 bytes each, so the limit applies per
        // block, not per array.
        EXPECT_NE(nullptr, mxGetPi(fits.get()));
        EXPECT_THROW(mxCreateDoubleMatrix(101, 1, mxREAL), std::runtime_error);
        // Room for 101 stored values needs 808 bytes in the value block, one double too many.
        EXPECT_THROW(mxCreateSparse(2, 2, 101, mxREAL), std::runtime_error);
    }
    // 0 lifts the limit; it must be reset, since every later test shares it.
    mexhost::setArrayBlockLimit(0);
    Array large(mxCreateDoubleMatrix(1000, 1, mxREAL));
    EXPECT_NE(nullptr, mxGetPr(large.get()));
    large.reset();
    // The count is back where the test began, so no refused creation left an array behind.
    EXPECT_EQ(arrays, mexhost::liveArrays());
}

TEST(MxArrayTest, OutsideACallPrintsToStandardOutputAndErrorsThrow)
{
    // Capture collects standard output until stop is called.
    qvtest::Capture capture;
    int n = mexPrintf("%d-%s", 12, "ab");
    capture.stop();
    // mexPrintf returns the number of characters written: "12-ab" is 5.
    EXPECT_EQ(5, n);
    EXPECT_EQ("12-ab", capture.out());
    // With no call running there is no caller to report to, so the error is thrown.
    EXPECT_THROW(mexErrMsgTxt("no call"), std::runtime_error);
}

}  // namespace
