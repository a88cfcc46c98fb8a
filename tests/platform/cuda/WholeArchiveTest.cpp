// Static libraries are linked whole: a unit that is reached only through the
// name of its constant symbol is present in a program and in a plug-in, even
// when the link has several such libraries.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include "MexHost.h"

namespace {

const char* const kNames[] = {"qvtest_byname_a", "qvtest_byname_b"};

TEST(WholeArchive, UnitsReachedOnlyByNameArePresentInAProgram)
{
    for (const char* name : kNames) EXPECT_NE(nullptr, qvcuda::detail::findSymbol(name)) << name;
    EXPECT_EQ(nullptr, qvcuda::detail::findSymbol("qvtest_byname_c"));
}

TEST(WholeArchive, UnitsReachedOnlyByNameArePresentInAPlugin)
{
    mexhost::Plugin const plugin(QV_TEST_BYNAME_PLUGIN);
    for (const char* name : {kNames[0], kNames[1], "qvtest_byname_c"}) {
        mexhost::Array const arg = mexhost::string(name);
        mexhost::CallResult const r = plugin.call(1, {arg.get()});
        ASSERT_FALSE(r.failed) << r.error;
        ASSERT_EQ(1u, r.results.size());
        EXPECT_EQ(std::vector<double>{name[14] == 'c' ? 0.0 : 1.0}, mexhost::real(r.results[0].get()))
            << name;
    }
}

}  // namespace
