#ifndef QV_TESTS_PYTHON_H
#define QV_TESTS_PYTHON_H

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

// Runs a program as runProgram does (both its outputs in one text) and sends it
// the signal sig once its output holds the text `after`. Returns the exit
// status (or 128 + signal number).
int runProgramAndStop(std::string const& program, std::vector<std::string> const& args,
                      std::string const& after, int sig, std::string* output);

}  // namespace qvtest

#endif
