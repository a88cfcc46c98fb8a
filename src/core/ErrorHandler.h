#ifndef QV_CORE_ERRORHANDLER_H
#define QV_CORE_ERRORHANDLER_H

// Process-wide, replaceable assertion handler. Every check of the system
// reports through ErrorHandler::getErrorHandler()->fail(condition, line, file).
class ErrorHandler {
public:
    virtual ~ErrorHandler();
    // Never returns to its caller.
    [[noreturn]] virtual void fail(const char* condition, int line, const char* file) const = 0;

    // The installed handler, or the built-in default handler when none is installed.
    static ErrorHandler* getErrorHandler();
    // Installs h (or a new heap DefaultErrorHandler when h is null) and deletes
    // the handler it replaces. The slot owns the handler. Installing the handler
    // that is already installed is a no-op; passing the static default handler
    // empties the slot (the static handler is never owned or deleted). Never
    // throws: when no heap default handler can be allocated, the slot is
    // emptied instead, so the static default handler serves.
    static void setErrorHandler(ErrorHandler* h) noexcept;

    static ErrorHandler* theErrorHandler;
};

// Prints the failure to standard error, removes the output files being
// written (OutputFile) and aborts.
class DefaultErrorHandler : public ErrorHandler {
public:
    ~DefaultErrorHandler() override;
    [[noreturn]] void fail(const char* condition, int line, const char* file) const override;

    // The static default handler. It is never destroyed, so checks work during
    // static initialisation and at exit alike.
    static DefaultErrorHandler& theDefaultErrorHandler();
};

// The text both built-in handlers report (the MATLAB handler raises it as an error).
#include <string>
std::string formatAssertionFailure(const char* condition, int line, const char* file);

// Reports a failed condition with its source text, a fixed line and a fixed unit name.
#define QV_CHECK(cond, line, file)                                                 \
    do {                                                                           \
        if (!(cond)) ::ErrorHandler::getErrorHandler()->fail(#cond, (line), (file)); \
    } while (0)

// Same, with the reported condition text given explicitly.
#define QV_CHECK_TEXT(cond, text, line, file)                                      \
    do {                                                                           \
        if (!(cond)) ::ErrorHandler::getErrorHandler()->fail((text), (line), (file)); \
    } while (0)

#endif
