// MEX functions and the calls of plug-ins: errors, printing, workspaces, and
// the ownership of the arrays a call creates.

#include <dlfcn.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "MexState.h"

namespace mexhost::detail {

HostState& host()
{
    static HostState* state = new HostState;
    return *state;
}

void raise(std::string id, std::string text)
{
    if (host().call) throw RaisedError{std::move(id), std::move(text)};
    throw std::runtime_error(text);
}

mxArray* adopt(mxArray* a)
{
    auto& h = host();
    h.arrays.insert(a);
    if (h.call) h.call->arrays.insert(a);
    return a;
}

void detach(mxArray* a)
{
    if (host().call) host().call->arrays.erase(a);
}

void release(mxArray* a)
{
    auto& h = host();
    if (!h.arrays.erase(a)) return;
    std::free(a->re);
    std::free(a->im);
    std::free(a->ir);
    std::free(a->jc);
    delete a;
}

namespace {

std::string format(char const* fmt, va_list args)
{
    if (!fmt) return {};
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&s[0], s.size(), fmt, args);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// A MATLAB variable name: a letter, then letters, digits or underscores; at most 63.
bool validName(char const* name)
{
    if (!name || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    std::size_t n = 0;
    for (; name[n]; ++n)
        if (!std::isalnum(static_cast<unsigned char>(name[n])) && name[n] != '_') return false;
    return n <= 63;
}

// "caller" is the base workspace: the host's calls come from the top level.
char const* workspaceKey(std::string const& ws)
{
    if (ws == "base" || ws == "caller") return "base";
    if (ws == "global") return "global";
    return nullptr;
}

// Makes the plug-in call's frame current for its lifetime and, at the end,
// frees everything of the call that nobody took over.
class ActiveCall {
public:
    ActiveCall()
    {
        if (host().call) throw std::logic_error("a plug-in call is already in progress");
        host().call = &frame_;
    }
    ~ActiveCall()
    {
        auto& h = host();
        h.call = nullptr;
        for (mxArray* a : frame_.arrays) release(a);
        for (void* p : frame_.blocks) {
            h.blocks.erase(p);
            std::free(p);
        }
    }
    CallFrame& frame() { return frame_; }

private:
    CallFrame frame_;
};

}  // namespace
}  // namespace mexhost::detail

using namespace mexhost::detail;

extern "C" {

void mexErrMsgTxt(const char* text) { raise("", text ? text : ""); }

void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    raise(id ? id : "", std::move(text));
}

int mexPrintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    if (host().call)
        host().call->printed += text;
    else
        std::fputs(text.c_str(), stdout);
    return static_cast<int>(text.size());
}

int mexPutVariable(const char* workspace, const char* name, const mxArray* value)
{
    char const* key = workspace ? workspaceKey(workspace) : nullptr;
    if (!key || !validName(name) || !host().arrays.count(const_cast<mxArray*>(value))) return 1;
    mexhost::Array copy(mxDuplicateArray(value));
    detach(copy.get());
    host().workspaces[key][name] = std::move(copy);
    return 0;
}

}  // extern "C"

namespace mexhost {

void ArrayDeleter::operator()(mxArray* a) const { release(a); }

Plugin::Plugin(std::string const& path) : path_(path)
{
    // Kept loaded for good, as MATLAB keeps the plug-ins it has called;
    // local, so each plug-in resolves to its own copy of the libraries it links.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
    entry_ = reinterpret_cast<Entry>(dlsym(handle_, "mexFunction"));
    if (!entry_) throw std::runtime_error("plug-in " + path + " has no mexFunction");
}

void* Plugin::symbol(char const* name) const { return dlsym(handle_, name); }

namespace {

// Anything but a MATLAB error leaving mexFunction: a real host does not turn
// it into an error of the call (it may end the session), so the call is
// marked as one the plug-in let escape.
void escaped(CallResult& r, std::string const& what)
{
    r.failed = true;
    r.escaped = true;
    r.error = "exception escaped mexFunction: " + what;
}

}  // namespace

CallResult Plugin::call(int nlhs, std::vector<mxArray const*> const& args) const
{
    if (nlhs < 0) throw std::invalid_argument("negative number of results");
    for (mxArray const* a : args)
        if (!host().arrays.count(const_cast<mxArray*>(a)))
            throw std::invalid_argument("plug-in argument is not a live array");

    CallResult r;
    std::vector<mxArray*> plhs(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    ActiveCall call;
    try {
        entry_(nlhs, plhs.data(), static_cast<int>(args.size()),
               const_cast<mxArray const**>(args.data()));
    } catch (RaisedError const& e) {
        r.failed = true;
        r.errorId = e.id;
        r.error = e.text;
    } catch (char const* text) {
        escaped(r, text ? text : "");
    } catch (std::string const& text) {
        escaped(r, text);
    } catch (std::exception const& e) {
        escaped(r, e.what());
    } catch (...) {
        escaped(r, "unknown exception");
    }
    r.printed = std::move(call.frame().printed);
    if (r.failed) return r;  // every array of the call goes with it

    std::size_t wanted = nlhs > 0 ? static_cast<std::size_t>(nlhs) : (plhs[0] ? 1 : 0);
    for (std::size_t i = 0; i < wanted; ++i) {
        mxArray* a = plhs[i];
        if (call.frame().arrays.erase(a)) {
            r.results.emplace_back(a);  // created by the call: handed over
        } else if (a && host().arrays.count(a)) {
            // An argument, or a result handed over twice: the caller gets a copy.
            Array copy(mxDuplicateArray(a));
            call.frame().arrays.erase(copy.get());
            r.results.push_back(std::move(copy));
        } else {
            r.results.emplace_back(nullptr);
        }
    }
    return r;
}

mxArray const* variable(std::string const& name, std::string const& workspace)
{
    char const* key = workspaceKey(workspace);
    if (!key) return nullptr;
    auto& ws = host().workspaces[key];
    auto it = ws.find(name);
    return it == ws.end() ? nullptr : it->second.get();
}

void clearWorkspaces() { host().workspaces.clear(); }

std::size_t liveArrays() { return host().arrays.size(); }
std::size_t liveBlocks() { return host().blocks.size(); }

void setArrayBlockLimit(std::size_t bytes) { host().blockLimit = bytes; }

}  // namespace mexhost
