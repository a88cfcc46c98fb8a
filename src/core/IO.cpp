/*
 * Writes grid data as legacy VTK text and as MAT level-5 binary, and reads the first lines of a
 * VTK file. A VTK export runs header, then grid geometry, then point values, each appending lines
 * to the caller's stream. A MAT export is built from tagged elements: a 128-byte header, then
 * array tag, flags, dimensions, name and values, each tag being two little-endian 32-bit words.
 * Sizes are checked in 64-bit arithmetic against mat5_max_bytes before a tag's count is narrowed
 * to int.
 */
#include "IO.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace IO {

namespace vtk {

void export_header_vtk(std::ostream& f)
{
    f << "# vtk DataFile Version 2.0\n";
    f << "Sarvelo\n";
    f << "ASCII\n";
}

template <typename T>
void export_grid_vtk(std::ostream& f, Grid3DR<T> const& grid)
{
    // Point 0 of a grid without points would make the index lookup divide by
    // zero; its position is still the transform of (0, 0, 0).
    MVector<T, 3> const p = grid.nbPositions() > 0 ? grid.getPosition(0) : grid.getPosition(0, 0, 0);
    double const origin[3] = {double(p[0]), double(p[1]), double(p[2])};
    double const spacing[3] = {double(grid.getDx()), double(grid.getDy()), double(grid.getDz())};

    // A plane of dimx x 1 x dimz points becomes a dimx x dimz x 1 image: its
    // second image axis is the grid's z axis, so origin and spacing follow.
    bool const plane = grid.dimy() == 1;
    // Example: a 10 x 1 x 5 grid gives DIMENSIONS 10 5 1, with ORIGIN and SPACING read in order x,
    // z, y.
    std::size_t const dims[3] = {grid.dimx(), plane ? grid.dimz() : grid.dimy(),
                                 plane ? 1 : grid.dimz()};
    int const order[3] = {0, plane ? 2 : 1, plane ? 1 : 2};

    f << "DATASET STRUCTURED_POINTS\n";
    f << "DIMENSIONS " << dims[0] << " " << dims[1] << " " << dims[2] << "\n";
    f << "ORIGIN " << origin[order[0]] << " " << origin[order[1]] << " " << origin[order[2]] << "\n";
    f << "SPACING " << spacing[order[0]] << " " << spacing[order[1]] << " " << spacing[order[2]]
      << "\n";
}

template void export_grid_vtk<float>(std::ostream&, Grid3DR<float> const&);
template void export_grid_vtk<double>(std::ostream&, Grid3DR<double> const&);

}  // namespace vtk

namespace vtk_reader {

namespace {

// Reads one line (at most 4095 characters) into buf, always terminated.
void read_line(std::ifstream& in, char (&buf)[4096])
{
    // An empty string is in place before the read, so a read that stores nothing leaves buf empty.
    buf[0] = '\0';
    in.getline(buf, sizeof buf, '\n');
}

}  // namespace

bool vtk_parse_header(std::ifstream& in)
{
    char buf[4096];
    read_line(in, buf);
    std::cerr << buf << std::endl;
    // strstr accepts the version text anywhere in the line. The line has already been echoed
    // whether or not it matches.
    return std::strstr(buf, "# vtk DataFile Version 1.0") != nullptr ||
           std::strstr(buf, "# vtk DataFile Version 2.0") != nullptr ||
           std::strstr(buf, "# vtk DataFile Version 3.0") != nullptr;
}

bool vtk_parse_name(std::ifstream& in, std::string& out)
{
    char buf[4096];
    // At end of input out may be empty, yet the result is still true.
    read_line(in, buf);
    out = buf;
    return true;
}

bool equals(const char* a, const char* b)
{
    std::size_t const n = std::strlen(a);
    if (n == 0) return b[0] == '\0';
    // Example: a = "SCALARS\n" compares its first 7 characters, so it equals "SCALARS". An a of
    // one character compares none and equals any b.
    return std::strncmp(a, b, n - 1) == 0;
}

}  // namespace vtk_reader

namespace matlab {

void write_le32(std::ostream& os, std::uint32_t v)
{
    // Least significant byte first: 0x01020304 is written as 04 03 02 01, whatever the host order.
    char const b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char((v >> 24) & 0xff)};
    os.write(b, 4);
}

namespace {

void write_le_double(std::ostream& os, double v)
{
    std::uint64_t u;
    // The bit pattern is copied out so that shifts can pick each byte, lowest first.
    std::memcpy(&u, &v, 8);
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = char((u >> (8 * i)) & 0xff);
    os.write(b, 8);
}

}  // namespace

void write_le_doubles(std::ostream& os, const double* data, std::int64_t n)
{
    if (n <= 0) return;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The file's byte order is the host's: one block.
    os.write(reinterpret_cast<const char*>(data), std::streamsize(8 * n));
#else
    // On other hosts each value is byte-swapped one by one through the strided path with stride 1.
    write_le_doubles_strided(os, data, n, 1);
#endif
}

void write_le_doubles_strided(std::ostream& os, const double* data, std::int64_t n,
                              std::int64_t stride)
{
    // Stops at the first failed write; the stream keeps the failure state.
    for (std::int64_t i = 0; i < n && os; ++i) write_le_double(os, data[i * stride]);
}

std::int64_t mat5_value_count(int nbdims, const int* dims)
{
    QV_CHECK(nbdims >= 0, 127, "src/core/IO");
    std::int64_t count = 1;
    bool tooLarge = false;
    for (int i = 0; i < nbdims; ++i) {
        QV_CHECK(dims[i] >= 0, 131, "src/core/IO");
        // A zero extent makes the count 0 even after an overflow. Example: dims {65536, 65536, 0}
        // exceeds the limit at the second factor, then returns 0 at the third.
        if (dims[i] == 0) return 0;
        count *= dims[i];
        if (count > mat5_max_bytes) {
            // Keep multiplying for the zero test only; the product itself
            // is already too large.
            tooLarge = true;
            count = 1;
        }
    }
    return tooLarge ? mat5_max_bytes + 1 : count;
}

void write_mat5_header(std::ostream& os, std::string short_description_128_char)
{
    char block[128];
    std::memset(block, ' ', sizeof block);
    // Bytes 116 to 123 always stay blank, whatever the length of the text.
    std::size_t const n = std::min<std::size_t>(short_description_128_char.size(), 116);
    std::memcpy(block, short_description_128_char.data(), n);
    block[124] = 0x00;
    block[125] = 0x01;
    block[126] = 'I';
    block[127] = 'M';
    os.write(block, sizeof block);
}

void write_mat5_array_header(std::ostream& os, int mt, int sz)
{
    write_le32(os, std::uint32_t(mt));
    write_le32(os, std::uint32_t(sz));
}

void write_mat5_array_flags(std::ostream& os, int mat_type, bool complex_, bool global_,
                            bool logical_)
{
    write_mat5_array_header(os, 6, 8);
    char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    b[0] = char(mat_type & 0xff);
    // Example: global only gives flag byte 0x04. The class goes in the first byte.
    b[1] = char((complex_ ? 0x08 : 0) | (global_ ? 0x04 : 0) | (logical_ ? 0x02 : 0));
    os.write(b, 8);
}

void write_mat5_array_dims(std::ostream& os, int nbdims, int* dims)
{
    int const n = nbdims > 0 ? nbdims : 0;
    // A negative nbdims is taken as no dimensions, so the tag declares 0 bytes.
    std::int64_t const bytes = 4 * std::int64_t(n);
    QV_CHECK(bytes <= mat5_max_bytes, 177, "src/core/IO");
    write_mat5_array_header(os, 5, int(bytes));
    for (int i = 0; i < n; ++i) write_le32(os, std::uint32_t(dims[i]));
    // Example: 3 dims give a 12-byte tag count and 4 zero bytes of padding, so the element ends on
    // an 8-byte boundary.
    if (n % 2 != 0) write_le32(os, 0);
}

}  // namespace matlab

}  // namespace IO
