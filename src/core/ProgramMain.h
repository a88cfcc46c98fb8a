#ifndef QV_CORE_PROGRAMMAIN_H
#define QV_CORE_PROGRAMMAIN_H

// The frame of a program's main: an exception that escapes the program's work
// (an allocation that fails under a memory cap, a thread that cannot start)
// ends it with a clear message and exit status 1 instead of std::terminate's
// abort and core dump. The output files being written are removed on the way,
// as their owners unwind.
//
//   int main(int argc, char** argv) { return qvprogram::run("qvTool", [&] { ... return 0; }); }

namespace qvprogram {

// Says on standard error why the program ends: "<program>: out of memory"
// for a failed allocation, "<program>: <what()>" for another exception. Call
// only while an exception is handled. Returns 1, the exit status.
int reportEscaped(char const* program) noexcept;

// The program's work, body(), and its exit status.
template <typename Body>
int run(char const* program, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return reportEscaped(program);
    }
}

}  // namespace qvprogram

#endif
