#ifndef QV_PLATFORM_MEX_MEXSTATE_H
#define QV_PLATFORM_MEX_MEXSTATE_H

// Inner state of the MATLAB host stand-in, shared by its sources.

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "MexHost.h"

struct mxArray_tag {
    mxClassID classid = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    std::vector<mwSize> dims;   // at least two
    std::size_t elementSize = 8;
    void* re = nullptr;         // blocks of count() elements (nzmax for sparse); null when empty
    void* im = nullptr;
    mwIndex* ir = nullptr;      // sparse: row of each stored value
    mwIndex* jc = nullptr;      // sparse: start of each column, n + 1 entries
    mwSize nzmax = 0;

    // Number of elements (product of the dimensions).
    std::size_t count() const;
    // Number of values stored in each block.
    std::size_t stored() const { return sparse ? nzmax : count(); }
};

namespace mexhost::detail {

// The error a plug-in raises; private to the host, so that no plug-in handler
// for standard exceptions can swallow it.
struct RaisedError {
    std::string id;
    std::string text;
};

// What belongs to the plug-in call in progress.
struct CallFrame {
    std::unordered_set<mxArray*> arrays;
    std::unordered_set<void*> blocks;
    std::string printed;
};

struct HostState {
    std::unordered_set<mxArray*> arrays;   // every live array
    std::unordered_set<void*> blocks;      // every live mxMalloc block
    CallFrame* call = nullptr;             // the call in progress, if any
    std::map<std::string, std::map<std::string, Array>> workspaces;
    std::size_t blockLimit = 0;            // largest value block of an array in bytes; 0: none
};

// Never destroyed, so arrays held in static objects can be released at exit.
HostState& host();

// Raises the error of the call in progress; outside a call throws std::runtime_error.
[[noreturn]] void raise(std::string id, std::string text);

// Registers a new array (owned by the call in progress, if any).
mxArray* adopt(mxArray* a);
// Element i of the real (or imaginary) block converted to double; 0 without the block.
double valueOf(mxArray const* a, bool imaginary, std::size_t i);
// Frees an array the host knows, whoever owns it.
void release(mxArray* a);
// Takes an array away from the call in progress (it goes to a new owner).
void detach(mxArray* a);

}  // namespace mexhost::detail

#endif
