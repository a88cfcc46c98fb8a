#ifndef QV_CORE_IO_H
#define QV_CORE_IO_H

// Grid file formats: legacy VTK structured points (ASCII) and MATLAB level-5
// MAT files (uncompressed, one real double array).
//
// The writers append to a stream that the caller opened and configured; they
// never open, close or reconfigure it and never clear its state, so a failed
// write stays visible to the caller through the stream.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

#include "ErrorHandler.h"
#include "Grid3DR.h"

namespace IO {

namespace vtk {

// Lines 1 to 3: version line, title, "ASCII".
void export_header_vtk(std::ostream& f);

// Lines 4 to 7: dataset type, DIMENSIONS, ORIGIN, SPACING. A plane grid of
// dimx x 1 x dimz points is declared as a dimx x dimz x 1 image; its origin and
// spacing are then written in (x, z, y) order, so that the image shows the plane
// with its true geometry.
template <typename T>
void export_grid_vtk(std::ostream& f, Grid3DR<T> const& grid);

// Lines 8 to the end: POINT_DATA, SCALARS, LOOKUP_TABLE and one value per line,
// then a flush. The values are always declared as float.
template <typename DataT>
inline void export_data_vtk(std::ostream& f, std::string const& name, DataT const& data)
{
    std::size_t const n = data.size();
    f << "POINT_DATA " << n << "\n";
    f << "SCALARS " << name << " float\n";
    f << "LOOKUP_TABLE default\n";
    // A failed stream takes nothing more; stop early instead of formatting
    // values that go nowhere.
    for (std::size_t i = 0; i < n && f; ++i) f << double(data[i]) << '\n';
    f.flush();
}

}  // namespace vtk

// A whole legacy VTK file of one scalar field on a regular grid. The grid and
// the data must have the same number of points; nothing is written otherwise.
template <typename GridT, typename DataT>
inline void export_data_vtk(std::ostream& f, std::string const& name, GridT const& grid,
                            DataT const& data)
{
    QV_CHECK_TEXT(grid.nbPositions() == std::size_t(data.size()),
                  "grid.nbPositions() == data.size()", 68, "src/core/IO");
    vtk::export_header_vtk(f);
    vtk::export_grid_vtk(f, grid);
    vtk::export_data_vtk(f, name, data);
}

namespace vtk_reader {

// Reads the version line (echoed to standard error); true when it names a
// legacy VTK version 1.0, 2.0 or 3.0.
bool vtk_parse_header(std::ifstream& in);
// Reads the title line into out.
bool vtk_parse_name(std::ifstream& in, std::string& out);
// Keyword comparison over all characters of a but its last (a keyword read with
// its trailing line feed compares equal to the bare keyword). An empty a equals
// only an empty b.
bool equals(const char* a, const char* b);

}  // namespace vtk_reader

namespace matlab {

// Largest byte count a tag of the format can declare: the field is 32 bits,
// and MATLAB's level-5 reader takes it as signed, so arrays from 2 GiB on
// need another format.
constexpr std::int64_t mat5_max_bytes = INT32_MAX;

// The 128-byte file header: the text (cut at 116 characters), blanks, version
// 0x0100 and the endian mark "IM".
void write_mat5_header(std::ostream& os, std::string short_description_128_char);
// One element tag: the data type and the byte count, 32-bit little-endian each.
void write_mat5_array_header(std::ostream& os, int mt, int sz);
// The array flags element: class and the complex, global and logical bits.
void write_mat5_array_flags(std::ostream& os, int mat_type, bool complex_, bool global_,
                            bool logical_);
// The dimensions element: nbdims 32-bit integers, padded to 8 bytes.
void write_mat5_array_dims(std::ostream& os, int nbdims, int* dims);

// Low-level writers of the values element.
void write_le32(std::ostream& os, std::uint32_t v);
void write_le_doubles(std::ostream& os, const double* data, std::int64_t n);
void write_le_doubles_strided(std::ostream& os, const double* data, std::int64_t n,
                              std::int64_t stride);

// Number of values of an array with the given dimensions (1 for none). The
// product is taken in 64-bit arithmetic and saturates at mat5_max_bytes + 1,
// which is already too many values for a file.
std::int64_t mat5_value_count(int nbdims, const int* dims);

// A values element of n doubles: data[0 .. n-1] when stride is 0, else
// data[0], data[stride], data[2 stride], ... (stride counts elements).
template <typename T>
inline void write_mat5_data(std::ostream& os, T* data, int n, int stride)
{
    std::int64_t const count = n > 0 ? n : 0;
    std::int64_t const bytes = 8 * count;
    QV_CHECK(bytes <= mat5_max_bytes, 114, "src/core/IO");
    write_mat5_array_header(os, 9, int(bytes));
    if (stride == 0)
        write_le_doubles(os, data, count);
    else
        write_le_doubles_strided(os, data, count, stride);
}

}  // namespace matlab

// A whole MAT file holding one real double array named "my_array" with the
// given dimensions (MATLAB reads the buffer column-major). An array whose size
// does not fit the format is refused before anything is written.
template <typename T>
inline void write_mat5_array(std::ostream& os, T* data, int nbdims, int* dims)
{
    std::int64_t const count = matlab::mat5_value_count(nbdims, dims);
    std::int64_t const dimBytes = nbdims > 0 ? 4 * std::int64_t(nbdims) : 0;
    std::int64_t const matrixBytes = 8 * count + dimBytes + 48 + (nbdims % 2 != 0 ? 4 : 0);
    QV_CHECK(matrixBytes <= matlab::mat5_max_bytes, 133, "src/core/IO");

    matlab::write_mat5_header(
        os, "MATLAB 5.0 MAT-file, Platform: MACI, Created on: DAY MONTH XX:XX:XXXX");
    matlab::write_mat5_array_header(os, 14, int(matrixBytes));
    matlab::write_mat5_array_flags(os, 6, false, true, false);
    matlab::write_mat5_array_dims(os, nbdims, dims);
    matlab::write_mat5_array_header(os, 1, 8);
    os.write("my_array", 8);
    matlab::write_mat5_data(os, data, int(count), 0);
}

}  // namespace IO

#endif
