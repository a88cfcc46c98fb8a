#ifndef QV_TESTS_MATLAB_PLUGINTESTSUPPORT_H
#define QV_TESTS_MATLAB_PLUGINTESTSUPPORT_H

// Calling plug-ins in tests: arguments built from a default list with
// replacements, calls with standard output and error captured, and the
// assertion text that MATLAB shows.

#include <gtest/gtest.h>

#include <cctype>
#include <complex>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "MexHost.h"
#include "qvcuda/host.h"
#include "support/Capture.h"

namespace qvtest {

// A plug-in of the plug-in folder (every qv_mex_plugin target) by name,
// loaded on first use and kept loaded, as MATLAB keeps them.
inline mexhost::Plugin const& plugin(std::string const& name)
{
    static std::map<std::string, mexhost::Plugin> loaded;
    return loaded.try_emplace(name, std::string(QV_PLUGIN_DIR) + "/" + name + ".mexa64").first->second;
}

// Refusals that the plug-ins share, in their words.
inline const char* const badKind = "Input must be real, full, and nonstring";
inline const char* const abscissas =
    "abscissas must be a number or a 2D matrix containing abscissas and weights.";
inline const char* const sizeRange =
    "Size information (argument 2) must hold finite values within the int range.";
inline const char* const noPoint = "The given grid must have at least one data point";
inline const char* const tooManyPoints = "The given grid must have at most 2147483647 data points";
inline const char* const modeKind = "Input 5 must be a character string and either be 'cuda' or 'cpu'";

// A MATLAB transform (column-major 4x4, grid point = [ix iy iz 1] * T):
// spacings on the diagonal, origin in the fourth row, element (4,4) last.
inline mexhost::Array transform(double dx, double dy, double dz, double x0, double y0, double z0,
                                double t44 = 1.0)
{
    std::vector<double> t(16, 0.0);
    t[0] = dx;
    t[5] = dy;
    t[10] = dz;
    t[3] = x0;
    t[7] = y0;
    t[11] = z0;
    t[15] = t44;
    return mexhost::doubles(t, {4, 4});
}

inline mexhost::Array sizes3(double a, double b, double c) { return mexhost::doubles({a, b, c}, {1, 3}); }

// The text of a failed check as MATLAB shows it: three lines, the last empty.
inline std::string assertionText(std::string const& file, int line, std::string const& condition)
{
    return "ERROR: assertion failure in " + file + " at line " + std::to_string(line) +
           "\n       condition failed: (" + condition + ").\n\n";
}

// Limits the host's arrays to blocks of `bytes` while it lives: an array
// created beyond it fails as out of memory, so a test can show that a call
// refuses before it creates a large output.
struct ArrayBlockLimit {
    explicit ArrayBlockLimit(size_t bytes) { mexhost::setArrayBlockLimit(bytes); }
    ArrayBlockLimit(ArrayBlockLimit const&) = delete;
    ArrayBlockLimit& operator=(ArrayBlockLimit const&) = delete;
    ~ArrayBlockLimit() { mexhost::setArrayBlockLimit(0); }
};

// The start of the text of a failed check of `file` at `line`, whatever its
// condition.
inline std::string assertionStart(std::string const& file, int line)
{
    return "ERROR: assertion failure in " + file + " at line " + std::to_string(line) + "\n";
}

// The launchers that a grid's refusal comes from, by mode.
struct LauncherRow {
    const char* mode;
    const char* file;
    int line;
};

// A call's arguments: owned arrays and the pointer list the host takes.
struct Arguments {
    std::vector<mexhost::Array> arrays;
    std::vector<mxArray const*> pointers() const
    {
        std::vector<mxArray const*> p;
        for (auto const& a : arrays) p.push_back(a.get());
        return p;
    }
};

// The arrays of a call, in argument order.
template <typename... A>
std::vector<mexhost::Array> makeArrays(A... arrays)
{
    std::vector<mexhost::Array> v;
    (v.push_back(std::move(arrays)), ...);
    return v;
}

using Maker = mexhost::Array (*)();
struct Replace {
    int index;
    Maker make;
};

// The first n of the default arguments (missing ones are scalars 0), with
// the given replacements.
inline Arguments arguments(std::vector<Maker> const& defaults, int n,
                           std::vector<Replace> const& replace)
{
    Arguments a;
    for (int i = 0; i < n; ++i)
        a.arrays.push_back(i < int(defaults.size()) ? defaults[size_t(i)]() : mexhost::scalar(0));
    for (auto const& r : replace) a.arrays.at(size_t(r.index)) = r.make();
    return a;
}

// One call with its standard output and error.
struct Outcome {
    mexhost::CallResult result;
    std::string out, err;
    bool failed() const { return result.failed; }
    std::string const& error() const { return result.error; }
    // The complex values of result 0.
    std::vector<std::complex<double>> field() const
    {
        std::vector<double> re = mexhost::real(result.results.at(0).get());
        std::vector<double> im = mexhost::imag(result.results.at(0).get());
        std::vector<std::complex<double>> v(re.size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = {re[i], im.empty() ? 0.0 : im[i]};
        return v;
    }
};

inline Outcome call(mexhost::Plugin const& plugin, int nlhs, Arguments const& args)
{
    Outcome o;
    Capture capture;
    o.result = plugin.call(nlhs, args.pointers());
    capture.stop();
    o.out = capture.out();
    o.err = capture.err();
    return o;
}

// A grid of 2^31 - 1 points (argument 2), which every GPU launcher refuses
// (the launch's thread count beyond its 32-bit index), in each mode (argument
// modeIndex): refused with the launcher's check before the output is
// created. With the host's arrays limited to 1 GiB an output of 16 GiB per
// part would fail as out of memory first.
inline void expectGridRefusedBeforeTheOutput(mexhost::Plugin const& plugin, std::vector<Maker> const& defaults, int nrhs,
                                             int modeIndex, std::vector<LauncherRow> const& rows)
{
    ArrayBlockLimit const limit(size_t(1) << 30);
    for (LauncherRow const& r : rows) {
        Arguments a = arguments(defaults, nrhs, {{1, [] { return mexhost::doubles({2147483647, 1, 1}, {1, 3}); }}});
        a.arrays.at(size_t(modeIndex)) = mexhost::string(r.mode);
        Outcome const o = call(plugin, 1, a);
        EXPECT_TRUE(o.failed()) << r.mode;
        EXPECT_EQ(0u, o.error().find(assertionStart(r.file, r.line))) << r.mode << ": " << o.error();
    }
}

// One refused call of an argument table: the first failing check decides.
struct ErrorRow {
    const char* name;
    int nlhs, nrhs;
    std::vector<Replace> replace;
    std::string error;
};

inline void expectRefusal(mexhost::Plugin const& plugin, std::vector<Maker> const& defaults,
                          ErrorRow const& row)
{
    Outcome o = call(plugin, row.nlhs, arguments(defaults, row.nrhs, row.replace));
    EXPECT_TRUE(o.failed());
    EXPECT_FALSE(o.result.escaped);
    EXPECT_EQ(row.error, o.error());
    EXPECT_TRUE(o.result.results.empty());
}

// A scalar argument of a plug-in: its name in the messages, its index in the
// argument list (from 0), and where a plug-in tests the argument before the
// scalar reader does, its refusals of NaN and Inf (null: the reader's
// "<name> (argument <index + 1>) must be finite."), of an empty array (null:
// "... must not be empty.") and of text and logical values (null: "... must
// be a real, full numeric value.").
struct ScalarArgument {
    const char* name;
    int index;
    const char* nonFinite = nullptr;
    const char* empty = nullptr;
    const char* notNumeric = nullptr;
};

// The bad calls of scalar arguments: for each argument, a call of nrhs
// default arguments with a text, a logical, a complex, a sparse, an empty, a
// NaN and an infinite value in its place, each refused in the plug-in's words.
inline std::vector<ErrorRow> badScalarRows(int nrhs, std::vector<ScalarArgument> const& scalars)
{
    static std::deque<std::string> names;  // ErrorRow keeps the name's pointer
    struct Bad {
        const char* kind;
        Maker make;
        int message;  // 0 not numeric, 1 complex or sparse, 2 empty, 3 not finite
    };
    static const Bad bad[] = {
        {"Text", [] { return mexhost::string("a"); }, 0},
        {"Logical", [] { return mexhost::numeric(mxLOGICAL_CLASS, {1}, {1, 1}); }, 0},
        {"Complex", [] { return mexhost::complexScalar(3, 1); }, 1},
        {"Sparse", [] { return mexhost::sparse(1, 1, {{0, 0, 3.0}}); }, 1},
        {"Empty", [] { return mexhost::empty(); }, 2},
        {"NaN", [] { return mexhost::scalar(std::numeric_limits<double>::quiet_NaN()); }, 3},
        {"Inf", [] { return mexhost::scalar(std::numeric_limits<double>::infinity()); }, 3},
    };
    std::vector<ErrorRow> rows;
    for (ScalarArgument const& a : scalars) {
        const std::string prefix = std::string(a.name) + " (argument " + std::to_string(a.index + 1) + ") must ";
        const std::string kind = prefix + "be a real, full numeric value.";
        const std::string messages[] = {a.notNumeric ? std::string(a.notNumeric) : kind, kind,
                                        a.empty ? std::string(a.empty) : prefix + "not be empty.",
                                        a.nonFinite ? std::string(a.nonFinite) : prefix + "be finite."};
        std::string label;
        for (const char* c = a.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) label += *c;
        for (Bad const& b : bad) {
            names.push_back(label + std::to_string(a.index + 1) + b.kind);
            rows.push_back({names.back().c_str(), 1, nrhs, {{a.index, b.make}}, messages[b.message]});
        }
    }
    return rows;
}

// The name of a test row.
inline std::string rowName(::testing::TestParamInfo<ErrorRow> const& info) { return info.param.name; }

// What the info command of the rectangular piston plug-ins prints.
inline std::string versionLines(std::string const& compiled)
{
    return "Compiled on Dec  8 2010 " + compiled + "\n" +
           "mercurial id:       $Id: version,v 3fdb06e117ab 2010/08/29 05:14:23 quillon $\n"
           "mercurial datae:    $Date: 2010/08/29 05:14:23 $\n"
           "mercurial revision: $Revision: 3fdb06e117ab $\n";
}

// Fixture: the default device, no fault, and nothing left behind by a call.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        arrays_ = mexhost::liveArrays();
        blocks_ = mexhost::liveBlocks();
    }
    void TearDown() override
    {
        qvcuda::clearFaults();
        EXPECT_EQ(arrays_, mexhost::liveArrays());
        EXPECT_EQ(blocks_, mexhost::liveBlocks());
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }

private:
    size_t arrays_ = 0, blocks_ = 0;
    qvcuda::DefaultDevicesGuard devices_;
};

}  // namespace qvtest

#endif
