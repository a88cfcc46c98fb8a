#include "CudaCheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ErrorHandler.h"

namespace {

bool toHandler = false;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The ending of a check that leaves a program: the message (without its line
// feed) goes to the handler in a plug-in; otherwise it is printed and the
// process ends with the given status. Style B prints its message before the
// ending in both cases, so it passes printed = true.
[[noreturn]] void leave(std::string message, bool printed, int status, int line, const char* file)
{
    if (CudaInterface::failuresToHandler()) {
        if (!message.empty() && message.back() == '\n') message.pop_back();
        ErrorHandler::getErrorHandler()->fail(message.c_str(), line, file);
    }
    if (!printed) std::fputs(message.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

// Style B up to its ending: the error, or cudaSuccess, and the printed line.
cudaError_t readPending(const char* label, int line, const char* file, std::string* message)
{
    cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return err;
    *message = format("Cuda error: %s in file '%s' in line %i : %s.\n", label, file, line,
                      cudaGetErrorString(err));
    std::fputs(message->c_str(), stderr);
    std::fflush(stderr);
    return err;
}

}  // namespace

namespace CudaInterface {
void setFailuresToHandler(bool on) { toHandler = on; }
bool failuresToHandler() { return toHandler; }
}  // namespace CudaInterface

namespace CudaCheck {

void call(cudaError_t result, const char* callText, int line, const char* file)
{
    if (result == cudaSuccess) return;
    std::string condition =
        std::string("Cuda error when calling ") + callText + ": " + cudaGetErrorString(result);
    ErrorHandler::getErrorHandler()->fail(condition.c_str(), line, file);
}

void pending(const char* label, int line, const char* file)
{
    std::string message;
    cudaError_t err = readPending(label, line, file, &message);
    if (err == cudaSuccess) return;
    ErrorHandler::getErrorHandler()->fail(cudaGetErrorString(err), line, file);
}

void pendingExit(const char* label, int line, const char* file)
{
    std::string message;
    if (readPending(label, line, file, &message) == cudaSuccess) return;
    leave(message, true, 1, line, file);
}

void safeCall(cudaError_t result, int line, const char* file)
{
    if (result == cudaSuccess) return;
    leave(format("Cuda error in file '%s' in line %i : %s.\n", file, line, cudaGetErrorString(result)),
          false, 1, line, file);
}

void cutilMsg(const char* label, int line, const char* file)
{
    cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return;
    leave(format("%s(%i) : cutilCheckMsg() CUTIL CUDA error : %s : %s.\n", file, line, label,
                 cudaGetErrorString(err)),
          false, -1, line, file);
}

void cutilTimer(bool ok, int line, const char* file)
{
    if (ok) return;
    leave(format("%s(%i) : CUTIL CUDA error.\n", file, line), false, -1, line, file);
}

void cufft(int result, int line, const char* file)
{
    if (result == 0) return;
    leave(format("%s(%i) : cufftSafeCall() CUFFT error.\n", file, line), false, -1, line, file);
}

}  // namespace CudaCheck
