#ifndef QV_PLATFORM_MEX_MEXHOST_H
#define QV_PLATFORM_MEX_MEXHOST_H

// The C++ side of the MATLAB host stand-in: loads plug-ins, calls them the way
// MATLAB does, and builds and reads the arrays passed in and out.

#include <memory>
#include <string>
#include <vector>

#include "mex.h"

namespace mexhost {

// An array owned by the host's user (arguments, results).
struct ArrayDeleter {
    void operator()(mxArray* a) const;
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// Builders. Empty dims mean a column (values.size() x 1).
Array doubles(std::vector<double> const& values, std::vector<mwSize> dims = {});
Array complexDoubles(std::vector<double> const& re, std::vector<double> const& im,
                     std::vector<mwSize> dims = {});
Array scalar(double value);
Array complexScalar(double re, double im);
Array string(std::string const& text);
Array empty(mwSize m = 0, mwSize n = 0);
// An array of any numeric class (or logical, or char), values converted to it.
Array numeric(mxClassID classid, std::vector<double> const& values,
              std::vector<mwSize> dims = {});
// A sparse double m x n array from (row, column, value) entries, 0-based,
// ordered by column then row.
struct SparseEntry {
    mwIndex row, column;
    double value;
};
Array sparse(mwSize m, mwSize n, std::vector<SparseEntry> const& entries);

// Readers: dimensions; real and imaginary values converted to double in
// storage order (imag is empty for a real array); text of a character array.
std::vector<mwSize> dims(mxArray const* a);
std::vector<double> real(mxArray const* a);
std::vector<double> imag(mxArray const* a);
std::string text(mxArray const* a);

// What one plug-in call gave back.
struct CallResult {
    std::vector<Array> results;  // nlhs entries (one for nlhs 0 when the plug-in set it); unset ones null
    std::string printed;         // everything mexPrintf printed during the call
    bool failed = false;         // the call raised an error, or let an exception escape
    bool escaped = false;        // an exception other than a MATLAB error left mexFunction
    std::string error;           // its text
    std::string errorId;         // its identifier, when given
};

// A plug-in module, loaded once and kept loaded for the life of the process.
class Plugin {
public:
    // Throws std::runtime_error when the module cannot be loaded or has no mexFunction.
    explicit Plugin(std::string const& path);

    // Calls mexFunction with nlhs results asked for and the given arguments
    // (which stay the caller's). Arrays the call created and did not return
    // are freed, whether it succeeded or not.
    CallResult call(int nlhs, std::vector<mxArray const*> const& args) const;

    // A symbol the module exports (null when it is not exported).
    void* symbol(char const* name) const;
    std::string const& path() const { return path_; }

private:
    using Entry = void (*)(int, mxArray**, int, mxArray const**);
    std::string path_;
    void* handle_;
    Entry entry_;
};

// The workspaces that mexPutVariable fills: the variable, or null.
mxArray const* variable(std::string const& name, std::string const& workspace = "base");
void clearWorkspaces();

// Arrays alive now (arguments, results, workspace variables, call temporaries),
// and blocks from mxMalloc/mxCalloc/mxArrayToString not yet released.
std::size_t liveArrays();
std::size_t liveBlocks();

// Test control: the largest block of values (real or imaginary part, in
// bytes) that an array may have; creating a larger one fails as out of
// memory, as it does in MATLAB when the memory is not there. 0 (the start):
// no limit beyond the address space.
void setArrayBlockLimit(std::size_t bytes);

}  // namespace mexhost

#endif
