/*
 * Tests the VTK structured-points writer and the header helpers of the VTK reader. GoldenText
 * builds grids with makeGrid and writes them with IO::export_data_vtk into a string. It then
 * compares the ten header lines and every value line with text formatted independently through
 * printf's %g. ReadBackByVtk writes a file into a temporary directory, lets a Python script read
 * it back, and checks each reported point against grid.getPosition and each value against the
 * data. The remaining tests cover a size mismatch raised through the handler fixture, stream
 * failures during writing, and the reader's header, title, overlong-line and keyword checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// printf's %.*g: the default stream notation, formatted independently.
std::string g(double v, int precision)
{
    // 64 bytes holds a %g double at every precision used here, including 25 significant digits
    // with a sign, a point and an exponent.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    return buf;
}

// Splits text into lines without their line feeds. Every line must end in '\n': an unterminated
// tail is reported as a failure and dropped. Empty text gives no lines.
std::vector<std::string> splitLines(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t const end = text.find('\n', start);
        EXPECT_NE(std::string::npos, end) << "the text must end with a line feed";
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

template <typename T>
Grid3DR<T> makeGrid(int const dims[3], double const scale[3], double const shift[3])
{
    // The golden headers expect ORIGIN equal to shift and SPACING equal to scale. On each axis a
    // point of index i therefore lies at shift + scale * i. For example, the cube case has x = -1
    // + 0.5 * i.
    MMatrix4<T> t;
    t.makeScale(T(scale[0]), T(scale[1]), T(scale[2])).translate(T(shift[0]), T(shift[1]), T(shift[2]));
    return Grid3DR<T>(t, false, dims[0], dims[1], dims[2]);
}

// Deterministic values of both signs whose magnitude keeps growing with i, so large grids also
// produce long and exponent-free numbers. For example, i = 0 gives 0.
double sampleValue(std::size_t i) { return std::sin(0.37 * double(i)) * 1e3 - 0.125 * double(i); }

// One golden-text case. dims, scale and shift are given in the grid's x, y, z order, and the two
// flags pick float or double for the grid and for the data.
struct VtkCase {
    const char* label;
    int dims[3];
    double scale[3];
    double shift[3];
    bool floatGrid;
    bool floatData;
    int precision;       // 0: the stream's default
    // Expected first ten lines, or nullptr when the test builds them at run time.
    const char* header;  // lines 1 to 10
};

// When the grid's y dimension is 1, the header lists x, z, y. The line case turns shift (1, 2, 5)
// into ORIGIN 1 5 2 and scale (2, 3, 4) into SPACING 2 4 3, while 1x5x7 keeps its order. The empty
// grid has POINT_DATA 0 and no value lines.
VtkCase const vtkCases[] = {
    {"plane 100x1x100", {100, 1, 100}, {1, 1, 1}, {0, 0, 0}, false, true, 0,
     "# vtk DataFile Version 2.0\nSarvelo\nASCII\nDATASET STRUCTURED_POINTS\n"
     "DIMENSIONS 100 100 1\nORIGIN 0 0 0\nSPACING 1 1 1\n"
     "POINT_DATA 10000\nSCALARS p float\nLOOKUP_TABLE default\n"},
    {"cube 128^3", {128, 128, 128}, {0.5, 0.25, 2}, {-1, 2, 3}, false, false, 0,
     "# vtk DataFile Version 2.0\nSarvelo\nASCII\nDATASET STRUCTURED_POINTS\n"
     "DIMENSIONS 128 128 128\nORIGIN -1 2 3\nSPACING 0.5 0.25 2\n"
     "POINT_DATA 2097152\nSCALARS p float\nLOOKUP_TABLE default\n"},
    // A line of points along x: the plane rule puts z second, y third.
    {"line 7x1x1", {7, 1, 1}, {2, 3, 4}, {1, 2, 5}, false, false, 0,
     "# vtk DataFile Version 2.0\nSarvelo\nASCII\nDATASET STRUCTURED_POINTS\n"
     "DIMENSIONS 7 1 1\nORIGIN 1 5 2\nSPACING 2 4 3\n"
     "POINT_DATA 7\nSCALARS p float\nLOOKUP_TABLE default\n"},
    {"1x5x7 keeps its order", {1, 5, 7}, {2, 3, 4}, {1, 2, 5}, true, true, 0,
     "# vtk DataFile Version 2.0\nSarvelo\nASCII\nDATASET STRUCTURED_POINTS\n"
     "DIMENSIONS 1 5 7\nORIGIN 1 2 5\nSPACING 2 3 4\n"
     "POINT_DATA 35\nSCALARS p float\nLOOKUP_TABLE default\n"},
    {"empty grid", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, false, false, 0,
     "# vtk DataFile Version 2.0\nSarvelo\nASCII\nDATASET STRUCTURED_POINTS\n"
     "DIMENSIONS 0 0 0\nORIGIN 0 0 0\nSPACING 1 1 1\n"
     "POINT_DATA 0\nSCALARS p float\nLOOKUP_TABLE default\n"},
    {"fine spacing, default precision", {2, 2, 2},
     {5.8912859869099434e-05, 5.8912859869099434e-05, 1}, {0, 0, 0}, false, false, 0,
     "# vtk DataFile Version 2.0\nSarvelo\nASCII\nDATASET STRUCTURED_POINTS\n"
     "DIMENSIONS 2 2 2\nORIGIN 0 0 0\nSPACING 5.89129e-05 5.89129e-05 1\n"
     "POINT_DATA 8\nSCALARS p float\nLOOKUP_TABLE default\n"},
    {"fine spacing, precision 25", {2, 2, 2},
     {5.8912859869099434e-05, 5.8912859869099434e-05, 1}, {0, 0, 0}, false, false, 25,
     nullptr},  // header built with printf below
};

// The precision is set only when nonzero, so otherwise the stream's default of 6 applies. T
// chooses the grid's scalar type and DataT the data container.
template <typename T, typename DataT>
std::string writeVtk(VtkCase const& c, DataT const& data)
{
    std::ostringstream os;
    if (c.precision) os.precision(c.precision);
    IO::export_data_vtk(os, "p", makeGrid<T>(c.dims, c.scale, c.shift), data);
    return os.str();
}

TEST(VtkWriterTest, GoldenText)
{
    for (VtkCase const& c : vtkCases) {
        SCOPED_TRACE(c.label);
        // The cast on the first factor makes the whole product size_t. An empty dimension gives n
        // = 0.
        std::size_t const n = std::size_t(c.dims[0]) * c.dims[1] * c.dims[2];
        std::vector<double> values(n);
        for (std::size_t i = 0; i < n; ++i) values[i] = sampleValue(i);
        // The data rounded to float. When floatData is set, the expected lines are formatted from
        // these rounded values, not from the doubles.
        std::vector<float> floats(values.begin(), values.end());

        std::string text;
        // All four combinations of grid and data type go through the same writer.
        if (c.floatGrid)
            text = c.floatData ? writeVtk<float>(c, floats) : writeVtk<float>(c, values);
        else
            text = c.floatData ? writeVtk<double>(c, floats) : writeVtk<double>(c, values);

        // 6 is the default precision of both the stream and %g, so both sides round alike.
        int const p = c.precision ? c.precision : 6;
        std::string header;
        if (c.header) {
            header = c.header;
        } else {
            // The 25-digit header is built from the same formatter. The check below pins its
            // exponent form before it is used as the expected text.
            std::string const s = g(5.8912859869099434e-05, 25);
            EXPECT_EQ("5.891285986909943373380366e-05", s);  // 25 digits, exponent form
            header = "# vtk DataFile Version 2.0\nSarvelo\nASCII\nDATASET STRUCTURED_POINTS\n"
                     "DIMENSIONS 2 2 2\nORIGIN 0 0 0\nSPACING " + s + " " + s +
                     " 1\nPOINT_DATA 8\nSCALARS p float\nLOOKUP_TABLE default\n";
        }
        // ASSERT_EQ leaves the whole test on a header mismatch, so later cases are not run.
        ASSERT_EQ(header, text.substr(0, header.size()));

        // Exactly one line per value must follow the header.
        std::vector<std::string> const lines = splitLines(text.substr(header.size()));
        ASSERT_EQ(n, lines.size());
        for (std::size_t i = 0; i < n; ++i) {
            double const v = c.floatData ? double(floats[i]) : values[i];
            // Stops at the first wrong value, so a 128^3 grid cannot flood the log with millions
            // of failures.
            if (lines[i] != g(v, p)) {
                ADD_FAILURE() << "value " << i << ": " << lines[i] << " != " << g(v, p);
                break;
            }
        }
    }
}

// VTK's own reader sees the grid's geometry: every image point lies where the
// grid puts the point of the same index; for a plane the image's second axis is
// the grid's z axis.
TEST(VtkWriterTest, ReadBackByVtk)
{
    struct Case {
        int dims[3];
        double scale[3];
        double shift[3];
        const char* header;  // dimensions, origin, spacing as VTK reports them
    } const cases[] = {
        {{3, 1, 4}, {0.5, 0.25, 2}, {-1.5, 0.75, 3},
         "dimensions 3 4 1\norigin -1.5 3.0 0.75\nspacing 0.5 2.0 0.25\npoints 12\nscalars pressure\n"},
        {{4, 3, 2}, {0.125, 1.5, 0.25}, {2, -1, 0.5},
         "dimensions 4 3 2\norigin 2.0 -1.0 0.5\nspacing 0.125 1.5 0.25\npoints 24\nscalars pressure\n"},
    };
    for (Case const& c : cases) {
        qvtest::TempDir dir;
        Grid3DR<double> const grid = makeGrid<double>(c.dims, c.scale, c.shift);
        std::vector<double> data(grid.nbPositions());
        // Multiples of 0.25 are exact in binary. With at most 24 points they also fit into 6
        // significant digits (-2.25 up to 9.25), so the values read back can be compared exactly.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = 0.5 * double(i) - 2.25;
        {
            std::ofstream f(dir.file("field.vtk"));
            IO::export_data_vtk(f, "pressure", grid, data);
            ASSERT_TRUE(f.good());
        }
        int status = -1;
        std::string const out = qvtest::runPythonScript("read_vtk.py", {dir.file("field.vtk")}, &status);
        ASSERT_EQ(0, status) << out;
        std::string const header(c.header);
        ASSERT_EQ(header, out.substr(0, header.size()));

        std::istringstream rest(out.substr(header.size()));
        // For a plane, VTK's second coordinate is the grid's z and its third is the grid's y.
        bool const plane = c.dims[1] == 1;
        // The script prints every point first, then every value.
        for (std::size_t i = 0; i < data.size(); ++i) {
            std::string word;
            double x, y, z;
            rest >> word >> x >> y >> z;
            ASSERT_EQ("point", word);
            MVector<double, 3> const p = grid.getPosition(int(i));
            EXPECT_DOUBLE_EQ(p[0], x) << i;
            EXPECT_DOUBLE_EQ(plane ? p[2] : p[1], y) << i;
            EXPECT_DOUBLE_EQ(plane ? p[1] : p[2], z) << i;
        }
        for (std::size_t i = 0; i < data.size(); ++i) {
            std::string word;
            double v;
            rest >> word >> v;
            ASSERT_EQ("value", word);
            EXPECT_EQ(data[i], v) << i;  // exact in binary and in 6 digits
        }
        std::string extra;
        // Nothing may follow the last value.
        EXPECT_FALSE(rest >> extra) << extra;
    }
}

// Library assertions arrive as qvtest::AssertionFailure carrying condition, file and line.
class VtkCheckTest : public qvtest::HandlerTest {};

TEST_F(VtkCheckTest, VtkSizeMismatchWritesNothing)
{
    Grid3DR<double> const grid(2, 2, 2);
    // Seven values for the eight positions of a 2x2x2 grid.
    std::vector<float> const data(7, 1.0f);
    std::ostringstream os;
    try {
        IO::export_data_vtk(os, "p", grid, data);
        ADD_FAILURE() << "size mismatch accepted";
    } catch (qvtest::AssertionFailure const& e) {
        EXPECT_EQ("grid.nbPositions() == data.size()", e.condition);
        EXPECT_EQ(68, e.line);
        EXPECT_EQ("src/core/IO", e.file);
    }
    // The size check runs before any output, so the stream stays empty.
    EXPECT_EQ("", os.str());
}

TEST(VtkWriterTest, FailedWriteStaysVisible)
{
    Grid3DR<double> const grid(10, 10, 10);
    std::vector<double> const data(1000, 3.5);
    // LimitedBuf takes at most limit characters and fails after that. For each limit, the writer
    // must leave badbit set, and exactly limit characters must have arrived.
    for (std::size_t limit : {std::size_t(0), std::size_t(40), std::size_t(300)}) {
        qvtest::LimitedBuf buf(limit);
        std::ostream f(&buf);
        IO::export_data_vtk(f, "p", grid, data);
        EXPECT_TRUE(f.bad()) << limit;
        EXPECT_EQ(limit, buf.text.size());
    }
    // A stream that had already failed stays failed and receives nothing.
    qvtest::LimitedBuf buf(100000);
    std::ostream f(&buf);
    // The writer must neither clear an earlier failbit nor write anything through the failed
    // stream.
    f.setstate(std::ios::failbit);
    IO::export_data_vtk(f, "p", grid, data);
    EXPECT_TRUE(f.fail());
    EXPECT_EQ("", buf.text);
}

TEST(VtkReaderTest, HeaderAndTitleLines)
{
    struct Case {
        std::string content;
        bool header;
        std::string title;
    } const cases[] = {
        {"# vtk DataFile Version 3.0\nSarvelo\n", true, "Sarvelo"},
        {"# vtk DataFile Version 2.0\n", true, ""},
        {"xx # vtk DataFile Version 1.0 yy\na title with blanks\nASCII\n", true, "a title with blanks"},
        {"# vtk DataFile Version 4.2\nT\n", false, "T"},
        {"# VTK DataFile Version 2.0\nT", false, "T"},
        {"", false, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.content);
        qvtest::TempDir dir;
        {
            // Binary mode keeps the line feeds untranslated. The temporary stream is closed at the
            // end of the statement, before the file is read.
            std::ofstream(dir.file("h.vtk"), std::ios::binary) << c.content;
        }
        std::ifstream in(dir.file("h.vtk"));
        std::string title = "old content";
        // Output printed while the capture runs is collected up to stop(). The reader echoes the
        // first line, plus a line feed, on stderr and nothing on stdout.
        qvtest::Capture cap;
        bool const header = IO::vtk_reader::vtk_parse_header(in);
        bool const named = IO::vtk_reader::vtk_parse_name(in, title);
        cap.stop();
        EXPECT_EQ(c.header, header);
        EXPECT_TRUE(named);
        EXPECT_EQ(c.title, title);
        // For the empty file, find returns npos, the substring is empty and the expected echo is
        // just "\n".
        EXPECT_EQ(c.content.substr(0, c.content.find('\n')) + "\n", cap.err());
        EXPECT_EQ("", cap.out());
    }
}

TEST(VtkReaderTest, ReadsWhatTheWriterWrote)
{
    std::ostringstream os;
    // A round trip: the header the writer produces must be recognised by the reader, and its title
    // must be Sarvelo.
    IO::vtk::export_header_vtk(os);
    qvtest::TempDir dir;
    std::ofstream(dir.file("w.vtk"), std::ios::binary) << os.str();
    std::ifstream in(dir.file("w.vtk"));
    std::string title;
    qvtest::Capture cap;
    EXPECT_TRUE(IO::vtk_reader::vtk_parse_header(in));
    EXPECT_TRUE(IO::vtk_reader::vtk_parse_name(in, title));
    cap.stop();
    EXPECT_EQ("Sarvelo", title);
}

TEST(VtkReaderTest, OverlongLineFailsTheStream)
{
    qvtest::TempDir dir;
    std::string const longLine(5000, 'x');
    // A first line of 5000 characters makes the header check fail and leaves the stream failed.
    // Only the first 4095 characters are echoed, followed by a line feed.
    std::ofstream(dir.file("l.vtk"), std::ios::binary) << longLine << "\n";
    std::ifstream in(dir.file("l.vtk"));
    qvtest::Capture cap;
    EXPECT_FALSE(IO::vtk_reader::vtk_parse_header(in));
    cap.stop();
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(longLine.substr(0, 4095) + "\n", cap.err());
}

TEST(VtkReaderTest, KeywordComparison)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } const cases[] = {
        {"ASCII\n", "ASCII", true},  {"ASCII", "ASCI", true},       {"ASCII", "ASCII", true},
        {"BINARY\n", "ASCII", false}, {"ASCII\n", "ASC", false},     {"", "", true},
        {"", "ASCII", false},         {"A", "Z", true},              {"POINT_DATA\n", "POINT_DATA 8", true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.equal, IO::vtk_reader::equals(c.a, c.b)) << "'" << c.a << "' vs '" << c.b << "'";
}

}  // namespace
