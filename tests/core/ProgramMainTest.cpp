// A program's main frame: an exception that escapes the work ends the program
// with its name and what went wrong on standard error and status 1, and the
// output file being written goes with it.
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <string>

#include "core/OutputFile.h"
#include "core/ProgramMain.h"
#include "support/Capture.h"
#include "support/FixedPath.h"

namespace {

TEST(ProgramMainTest, AnEscapedExceptionEndsTheProgramInWordsWithItsFileRemoved)
{
    struct Case {
        char const* name;
        void (*thrower)();
        std::string said;
    } const cases[] = {
        {"allocation", [] { throw std::bad_alloc(); }, "qvtest: out of memory\n"},
        {"thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         "qvtest: " + std::make_error_code(std::errc::resource_unavailable_try_again).message() + "\n"},
        {"other", [] { throw std::runtime_error("the disk is on fire"); }, "qvtest: the disk is on fire\n"},
        {"not an exception", [] { throw 7; }, "qvtest: an unknown error ended the run\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        qvtest::Capture capture;
        int const status = qvprogram::run("qvtest", [&] {
            OutputFile out(dir.file("out"), "qvtest");
            if (!out.open() || !out.write("half a table\n")) return 9;
            c.thrower();
            return 0;
        });
        capture.stop();
        EXPECT_EQ(1, status);
        EXPECT_EQ(c.said, capture.err());
        EXPECT_TRUE(qvtest::entryNames(dir.path()).empty());
    }
    EXPECT_EQ(4, qvprogram::run("qvtest", [] { return 4; }));
}

}  // namespace
