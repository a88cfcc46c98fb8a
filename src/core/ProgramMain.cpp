#include "ProgramMain.h"

#include <cstdio>
#include <exception>
#include <new>

namespace qvprogram {

int reportEscaped(char const* program) noexcept
{
    // stdio, which needs no allocation to print a message: the memory may be
    // what ran out.
    try {
        throw;
    } catch (std::bad_alloc const&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: an unknown error ended the run\n", program);
    }
    std::fflush(stderr);
    return 1;
}

}  // namespace qvprogram
