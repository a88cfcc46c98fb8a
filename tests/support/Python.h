#ifndef QV_TESTS_PYTHON_H
#define QV_TESTS_PYTHON_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qvtest {

// Runs one of the independent reader scripts under tests/support/python with the
// system's python3 and returns what it printed on standard output. The exit
// status is stored in *status when given.
std::string runPythonScript(std::string const& script, std::vector<std::string> const& args,
                            int* status = nullptr);

// Runs any program with arguments (no shell), capturing its standard output and,
// when withStderr is set, its standard error in the same text. Returns the exit
// status (or 128 + signal number).
int runProgram(std::string const& program, std::vector<std::string> const& args,
               std::string* output = nullptr, bool withStderr = true);

// Runs a program as runProgram does (both its outputs in one text) and calls
// act with its process once its output holds the text `after`. Returns the
// exit status (or 128 + signal number).
int runProgramAndDo(std::string const& program, std::vector<std::string> const& args, std::string const& after,
                    std::function<void(pid_t)> const& act, std::string* output);

// runProgramAndDo that sends the program the signals, 1 ms apart (as a group
// kill or a scheduler sends its signal to the program and then again to its
// whole process group).
int runProgramAndStop(std::string const& program, std::vector<std::string> const& args, std::string const& after,
                      std::vector<int> const& signals, std::string* output);

// The arguments of /bin/sh that run a program within an address space of the
// given kibibytes (ulimit -v, as cluster schedulers set it).
std::vector<std::string> cappedShellArgs(std::string const& program, std::vector<std::string> const& args, long kib);

// Runs a program as runProgram does within an address space of the given
// kibibytes.
int runProgramCapped(std::string const& program, std::vector<std::string> const& args, long kib, std::string* output);

// Runs body in a child process, which ends with status 0 if body returns, and
// returns the child's wait status; what the child says on standard error goes
// to *err.
int inChild(std::function<void()> const& body, std::string* err);

}  // namespace qvtest

#endif
