/*
 * Checks the MAT 5 array writer in core/IO byte by byte against a layout built here with its own
 * little-endian helpers. It then has a Python script load each written file and compares what the
 * script reports. Further cases cover the padding for an odd number of dimensions, the strided
 * data element, the 128-byte header and the flags element, and empty arrays. Arrays whose byte
 * count does not fit are refused before any byte is written, and a stream that fails part-way
 * stays bad.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Capture.h"
#include "support/LimitedBuf.h"
#include "support/Python.h"
#include "support/ThrowingHandler.h"
#include "core/IO.h"

namespace {

// Little-endian byte builders, independent of the writer.
void u32(std::string& s, std::uint32_t v)
{
    // Writes the lowest byte first, so 5 becomes 05 00 00 00.
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}
void f64(std::string& s, double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) s.push_back(char((u >> (8 * i)) & 0xff));
}

std::string const headerText = "MATLAB 5.0 MAT-file, Platform: MACI, Created on: DAY MONTH XX:XX:XXXX";

// The expected file of a double array, laid out field by field.
std::string expectedFile(std::vector<int> const& dims, std::vector<double> const& values)
{
    std::string s = headerText;
    // The text field is 124 bytes, filled with spaces; the version bytes and the "IM" marker
    // follow at offset 124.
    s.resize(124, ' ');
    s += std::string("\x00\x01IM", 4);
    // Dimensions are 4-byte ints, so an odd count leaves the element 4 bytes short of a multiple
    // of 8; for example, 3 dims take 12 bytes and get 4 zero bytes.
    std::size_t const pad = dims.size() % 2 ? 4 : 0;
    u32(s, 14);
    // N counts every byte after the matrix tag: 16 for the flags element, 8 for the dimensions
    // tag, 16 for the name tag and its eight letters, and 8 for the data tag, plus dims, padding
    // and values. For {3, 4} that is 48 + 8 + 96 = 152, and 128 + 8 + 152 = 288 bytes in the file.
    u32(s, std::uint32_t(48 + 4 * dims.size() + pad + 8 * values.size()));
    u32(s, 6);
    u32(s, 8);
    s += std::string("\x06\x04\x00\x00\x00\x00\x00\x00", 8);
    u32(s, 5);
    u32(s, std::uint32_t(4 * dims.size()));
    for (int d : dims) u32(s, std::uint32_t(d));
    s += std::string(pad, '\0');
    u32(s, 1);
    u32(s, 8);
    s += "my_array";
    u32(s, 9);
    u32(s, std::uint32_t(8 * values.size()));
    for (double v : values) f64(s, v);
    return s;
}

std::uint32_t at32(std::string const& s, std::size_t off)
{
    std::uint32_t v = 0;
    // Reads the four bytes at off as little-endian, starting from the highest address, so 05 00 00
    // 00 gives 5.
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(s[off + std::size_t(i)]);
    return v;
}

std::string writeArray(std::vector<double>& values, std::vector<int>& dims)
{
    std::ostringstream os(std::ios::out | std::ios::binary);
    IO::write_mat5_array<double>(os, values.data(), int(dims.size()), dims.data());
    return os.str();
}

TEST(MatWriterTest, ByteExactAndLoadable)
{
    struct Case {
        std::vector<int> dims;
        std::size_t fileSize;
        const char* loaded;  // what scipy reports
    } const cases[] = {
        {{3, 4}, 288,
         "array my_array float64 3 4\n"
         "values 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0\n"},
        // Odd number of dimensions: the dimensions element is padded to 8 bytes.
        {{2, 3, 2}, 296,
         "array my_array float64 2 3 2\n"
         "values 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0\n"},
        {{1, 5}, 232, "array my_array float64 1 5\nvalues 1.0 2.0 3.0 4.0 5.0\n"},
    };
    for (Case const& c : cases) {
        std::vector<int> dims = c.dims;
        std::size_t count = 1;
        for (int d : dims) count *= std::size_t(d);
        std::vector<double> values;
        // Values 1, 2, 3 and so on in storage order, so the loaded values show the order the
        // writer keeps.
        for (std::size_t i = 0; i < count; ++i) values.push_back(double(i + 1));
        std::string const bytes = writeArray(values, dims);
        SCOPED_TRACE(dims.size());
        ASSERT_EQ(c.fileSize, bytes.size());
        EXPECT_EQ(expectedFile(dims, values), bytes);
        // Offset 132 is the size field of the matrix tag that starts at 128, and it counts all the
        // bytes after that 8-byte tag.
        EXPECT_EQ(c.fileSize - 136, at32(bytes, 132));
        // The flags element's tag takes 136 to 143, so its data starts at 144 with the class byte
        // 6 and then the flags byte 0x04 of expectedFile.
        EXPECT_EQ(6, bytes[144]);
        EXPECT_EQ(0x04, bytes[145]);

        qvtest::TempDir dir;
        std::ofstream(dir.file("a.mat"), std::ios::binary) << bytes;
        int status = -1;
        // The script's whole output and a zero exit status are compared, so a file that loads with
        // another shape or order also fails.
        EXPECT_EQ(c.loaded, qvtest::runPythonScript("read_mat.py", {dir.file("a.mat")}, &status));
        EXPECT_EQ(0, status);
    }
}

TEST(MatWriterTest, DimensionsElementPadding)
{
    std::vector<int> dims = {2, 3, 2};
    std::vector<double> values(12, 0.5);
    std::string const bytes = writeArray(values, dims);
    // With 3 dims the dimensions tag sits at 152 (128 header, 8 matrix tag, 16 flags element), and
    // its size says 12 bytes, not the padded 16.
    EXPECT_EQ(5u, at32(bytes, 152));
    EXPECT_EQ(12u, at32(bytes, 156));
    // The dims fill 160 to 171, so the zero padding is 172 to 175.
    EXPECT_EQ(std::string(4, '\0'), bytes.substr(172, 4));
    EXPECT_EQ(1u, at32(bytes, 176));     // the name element follows the padding
    EXPECT_EQ(160u, at32(bytes, 132));  // N counts the padding
}

TEST(MatWriterTest, StrideForm)
{
    double const data[6] = {1.5, -1, 2.5, -1, 3.5, -1};
    std::ostringstream os(std::ios::out | std::ios::binary);
    // Takes 3 values at a stride of 2, so only data[0], data[2] and data[4] are written behind a
    // tag of 24 bytes; the -1 entries between them must not appear.
    IO::matlab::write_mat5_data(os, data, 3, 2);
    std::string want;
    u32(want, 9);
    u32(want, 24);
    f64(want, 1.5);
    f64(want, 2.5);
    f64(want, 3.5);
    EXPECT_EQ(want, os.str());

    std::ostringstream none(std::ios::out | std::ios::binary);
    // A count of zero still writes the tag, with size 0 and no data after it.
    IO::matlab::write_mat5_data(none, data, 0, 2);
    std::string tagOnly;
    u32(tagOnly, 9);
    u32(tagOnly, 0);
    EXPECT_EQ(tagOnly, none.str());
}

TEST(MatWriterTest, HeaderTextAndFlags)
{
    std::string const longText(200, 'z');
    std::ostringstream os(std::ios::out | std::ios::binary);
    IO::matlab::write_mat5_header(os, longText);
    std::string const h = os.str();
    ASSERT_EQ(128u, h.size());
    // The 200-character text is cut to 116 bytes, and the 8 bytes up to offset 124 are spaces.
    EXPECT_EQ(std::string(116, 'z'), h.substr(0, 116));
    EXPECT_EQ(std::string(8, ' '), h.substr(116, 8));
    EXPECT_EQ(std::string("\x00\x01IM", 4), h.substr(124, 4));

    std::ostringstream fl(std::ios::out | std::ios::binary);
    IO::matlab::write_mat5_array_flags(fl, 6, true, false, true);
    std::string want;
    u32(want, 6);
    u32(want, 8);
    // The class value 6 lands in the lowest byte and the two true flags as bits 0x08 and 0x02 of
    // the next byte; the fourth word is zero.
    u32(want, 6 + 256 * (0x08 | 0x02));
    u32(want, 0);
    EXPECT_EQ(want, fl.str());
}

class MatCheckTest : public qvtest::HandlerTest {};

TEST_F(MatCheckTest, MatTooLargeIsRefusedBeforeWriting)
{
    struct Case {
        std::vector<int> dims;
        const char* condition;
    } const cases[] = {
        // 2^28 values: 2 GiB of data, one byte more than the field can declare.
        {{1 << 14, 1 << 14}, "matrixBytes <= matlab::mat5_max_bytes"},
        // The product overflows 32 bits many times over.
        {{65536, 65536, 65536}, "matrixBytes <= matlab::mat5_max_bytes"},
        {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, "matrixBytes <= matlab::mat5_max_bytes"},
        {{3, -4}, "dims[i] >= 0"},
    };
    for (Case const& c : cases) {
        std::vector<int> dims = c.dims;
        std::ostringstream os(std::ios::out | std::ios::binary);
        try {
            // A null data pointer is passed, so the size check or the negative-dimension check
            // must fail before any data is read; the fixture's handler makes the failed check
            // throw an AssertionFailure that carries the condition and the file.
            IO::write_mat5_array<double>(os, nullptr, int(dims.size()), dims.data());
            ADD_FAILURE() << "accepted " << dims.size() << " dimensions";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(c.condition, e.condition);
            EXPECT_EQ("src/core/IO", e.file);
        }
        // Nothing reaches the stream, not even the header, so a refused array leaves no partial
        // file.
        EXPECT_EQ("", os.str());
    }
    std::ostringstream os(std::ios::out | std::ios::binary);
    // INT_MAX values of 8 bytes each exceed the limit even with a stride of 0.
    EXPECT_CHECK_FAILS(IO::matlab::write_mat5_data<double>(os, nullptr, INT_MAX, 0),
                       "bytes <= mat5_max_bytes");
    EXPECT_EQ("", os.str());
}

TEST(MatWriterTest, ZeroDimensionIsAnEmptyArray)
{
    // A huge product that a zero makes empty is a valid, tiny file.
    std::vector<int> dims = {65536, 65536, 0};
    std::vector<double> none;
    // N is 48 + 12 + 4 + 0 = 64, so the file is 200 bytes even though the other two dims multiply
    // to 2^32.
    std::string const bytes = writeArray(none, dims);
    EXPECT_EQ(expectedFile(dims, none), bytes);
}

TEST(MatWriterTest, FailedWriteStaysVisible)
{
    std::vector<int> dims = {3, 4};
    std::vector<double> values(12, 1.0);
    // Limits of 0, 130 and 287 cut the 288-byte file before its first byte, inside the matrix
    // tag's size field, and one byte before the end.
    for (std::size_t limit : {std::size_t(0), std::size_t(130), std::size_t(287)}) {
        qvtest::LimitedBuf buf(limit);
        std::ostream os(&buf);
        IO::write_mat5_array<double>(os, values.data(), 2, dims.data());
        EXPECT_TRUE(os.bad()) << limit;
        // The buffer holds exactly as many bytes as the limit allowed, and badbit stays set for
        // the caller to see.
        EXPECT_EQ(limit, buf.text.size());
    }
    // With room for all 288 bytes, the same write leaves the stream good.
    qvtest::LimitedBuf buf(288);
    std::ostream os(&buf);
    IO::write_mat5_array<double>(os, values.data(), 2, dims.data());
    EXPECT_TRUE(os.good());
}

}  // namespace
