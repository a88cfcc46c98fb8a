/*
 * Starts external programs without a shell and collects what they print through a pipe.
 * startProgram spawns the program with the pipe on standard output (and optionally standard error)
 * and /dev/null on standard input. The run functions read the pipe to end of file and only then
 * wait, so a child that fills the pipe is never left blocked. runProgramAndDo acts once on the
 * child when a text appears, and inChild forks to run a function with its standard error piped
 * back.
 */
#include "Python.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// The current environment is passed unchanged to every spawned program.
extern char** environ;

namespace qvtest {

namespace {

// Starts program with arguments (no shell), its standard output and, when
// withStderr is set, its standard error going into a pipe; returns its process
// and, in *readEnd, the pipe's end to read.
pid_t startProgram(std::string const& program, std::vector<std::string> const& args, bool withStderr,
                   int* readEnd)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    if (withStderr) posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    int const rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading, so read returns end of file once the child
    // and its descendants close theirs; without this the read loops would never end.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        throw std::runtime_error("cannot start " + program);
    }
    *readEnd = pipefd[0];
    return pid;
}

// Waits for the program: its exit status, or 128 + the number of the signal
// that ended it.
int waitForProgram(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // For example, a child ended by SIGTERM (15) gives 143, as shells report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int runProgram(std::string const& program, std::vector<std::string> const& args,
               std::string* output, bool withStderr)
{
    int readEnd;
    pid_t const pid = startProgram(program, args, withStderr, &readEnd);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(readEnd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(readEnd);
    if (output) *output = text;
    return waitForProgram(pid);
}

int runProgramAndDo(std::string const& program, std::vector<std::string> const& args, std::string const& after,
                    std::function<void(pid_t)> const& act, std::string* output)
{
    int readEnd;
    pid_t const pid = startProgram(program, args, true, &readEnd);
    std::string text;
    bool done = false;
    char buf[4096];
    ssize_t n;
    while ((n = read(readEnd, buf, sizeof buf)) > 0) {
        text.append(buf, size_t(n));
        // The whole text is searched each time because `after` may be split across two reads; done
        // limits act to a single call.
        if (!done && text.find(after) != std::string::npos) {
            act(pid);
            done = true;
        }
    }
    close(readEnd);
    if (output) *output = text;
    return waitForProgram(pid);
}

int runProgramAndStop(std::string const& program, std::vector<std::string> const& args, std::string const& after,
                      std::vector<int> const& signals, std::string* output)
{
    return runProgramAndDo(
        program, args, after,
        [&](pid_t pid) {
            for (std::size_t i = 0; i < signals.size(); ++i) {
                if (i > 0) usleep(1000);
                kill(pid, signals[i]);
            }
        },
        output);
}

std::vector<std::string> cappedShellArgs(std::string const& program, std::vector<std::string> const& args, long kib)
{
    // The shell takes program as $0 and the rest as $@, so it never parses them, and exec makes
    // the capped shell become the program. For example, kib 1024 gives "ulimit -v 1024 && exec
    // ...".
    std::vector<std::string> all = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

int runProgramCapped(std::string const& program, std::vector<std::string> const& args, long kib, std::string* output)
{
    return runProgram("/bin/sh", cappedShellArgs(program, args, kib), output);
}

int inChild(std::function<void()> const& body, std::string* err)
{
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        // In the child, what body writes to descriptor 2 reaches the pipe, and _exit(0) skips
        // atexit handlers and the flushing of stdio buffers inherited from the parent.
        body();
        ::_exit(0);
    }
    ::close(fds[1]);
    err->clear();
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) err->append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = -1;
    // If fork failed, -1 comes only after the read loop, which ends at once because the only write
    // end was already closed.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
}

std::string runPythonScript(std::string const& script, std::vector<std::string> const& args,
                            int* status)
{
    // The script path goes first, ahead of args; standard error is left out, so only what the
    // script prints on standard output is returned.
    std::vector<std::string> all{std::string(QV_TEST_SCRIPTS) + "/" + script};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    int const rc = runProgram(QV_TEST_PYTHON, all, &out, false);
    if (status) *status = rc;
    return out;
}

}  // namespace qvtest
