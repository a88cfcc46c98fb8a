// The FFT stand-in on FFTW. A handle records the plane size and the precision;
// the FFTW plans are made at the first execution that needs them (the
// direction arrives only then) and kept in the handle: one per direction,
// placement (in place or not) and alignment of the data, so that one handle
// serves planes at any offset of a volume. Plans are made on scratch arrays, so
// planning never touches the caller's data.

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>

#include <cufft.h>

#include "qvcufft/host.h"

namespace {

// FFTW's two precisions behind one interface.
template <typename R>
struct Fftw;

template <>
struct Fftw<float> {
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    static Plan plan(int nx, int ny, Complex* in, Complex* out, int sign, unsigned flags)
    {
        return fftwf_plan_dft_2d(nx, ny, in, out, sign, flags);
    }
    static void execute(Plan p, Complex* in, Complex* out) { fftwf_execute_dft(p, in, out); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static void* alloc(size_t bytes) { return fftwf_malloc(bytes); }
    static void release(void* p) { fftwf_free(p); }
    static bool aligned(const void* p) { return fftwf_alignment_of((float*)p) == 0; }
};

template <>
struct Fftw<double> {
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static Plan plan(int nx, int ny, Complex* in, Complex* out, int sign, unsigned flags)
    {
        return fftw_plan_dft_2d(nx, ny, in, out, sign, flags);
    }
    static void execute(Plan p, Complex* in, Complex* out) { fftw_execute_dft(p, in, out); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static void* alloc(size_t bytes) { return fftw_malloc(bytes); }
    static void release(void* p) { fftw_free(p); }
    static bool aligned(const void* p) { return fftw_alignment_of((double*)p) == 0; }
};

// direction, in place, aligned
using PlanKey = std::tuple<int, bool, bool>;

struct Handle {
    int nx, ny;
    cufftType type;
    std::map<PlanKey, void*> plans;  // fftwf_plan or fftw_plan, by the type
};

struct Fault {
    int remaining;
    cufftResult result;
};

struct Library {
    std::mutex m;  // the FFTW planner is not thread-safe
    std::map<cufftHandle, Handle> handles;
    cufftHandle next = 1;  // a destroyed handle is never handed out again
    std::map<std::string, Fault> faults;
};

Library& lib()
{
    static Library* l = new Library;
    return *l;
}

bool faultDue(Library& l, const char* op, cufftResult* result)
{
    auto it = l.faults.find(op);
    if (it == l.faults.end()) return false;
    if (--it->second.remaining > 0) return false;
    *result = it->second.result;
    l.faults.erase(it);
    return true;
}

template <typename R>
void destroyPlans(Handle& h)
{
    for (auto& kv : h.plans) Fftw<R>::destroy(static_cast<typename Fftw<R>::Plan>(kv.second));
    h.plans.clear();
}

// The plan of h for this direction, placement and alignment, into *plan;
// made on scratch arrays on first use. Its place in h is taken before the
// plan is made, so that a plan is never made that h cannot keep. Scratch
// arrays that cannot be had are CUFFT_ALLOC_FAILED, a plan that FFTW cannot
// make CUFFT_EXEC_FAILED; h is then as it was.
template <typename R>
cufftResult planFor(Handle& h, const void* in, const void* out, int direction, typename Fftw<R>::Plan* plan)
{
    using F = Fftw<R>;
    bool const inPlace = in == out;
    bool const aligned = F::aligned(in) && F::aligned(out);
    auto const slot = h.plans.emplace(PlanKey{direction, inPlace, aligned}, nullptr);
    *plan = static_cast<typename F::Plan>(slot.first->second);
    if (!slot.second) return CUFFT_SUCCESS;

    size_t const bytes = size_t(h.nx) * size_t(h.ny) * sizeof(typename F::Complex);
    auto* a = static_cast<typename F::Complex*>(F::alloc(bytes));
    auto* b = inPlace ? a : static_cast<typename F::Complex*>(F::alloc(bytes));
    typename F::Plan p = nullptr;
    if (a && b) {
        unsigned const flags = FFTW_ESTIMATE | (aligned ? 0u : unsigned(FFTW_UNALIGNED));
        p = F::plan(h.nx, h.ny, a, b, direction == CUFFT_FORWARD ? FFTW_FORWARD : FFTW_BACKWARD, flags);
    }
    bool const scratch = a && b;
    if (b != a) F::release(b);
    F::release(a);
    if (!p) {
        h.plans.erase(slot.first);
        return scratch ? CUFFT_EXEC_FAILED : CUFFT_ALLOC_FAILED;
    }
    slot.first->second = p;
    *plan = p;
    return CUFFT_SUCCESS;
}

// Runs the body of the entry point `name` with the library's lock held, unless
// an injected fault of it is due. An allocation that fails on the way is the
// entry point's CUFFT_ALLOC_FAILED: no exception leaves the library for the
// code that called it.
template <class Body>
cufftResult operation(const char* name, Body&& body) noexcept
{
    try {
        Library& l = lib();
        std::lock_guard<std::mutex> lock(l.m);
        cufftResult injected;
        if (faultDue(l, name, &injected)) return injected;
        return body(l);
    } catch (std::bad_alloc const&) {
        return CUFFT_ALLOC_FAILED;
    } catch (...) {
        return CUFFT_INTERNAL_ERROR;
    }
}

template <typename R, typename C>
cufftResult execute(const char* name, cufftHandle plan, C* idata, C* odata, int direction, cufftType type)
{
    return operation(name, [&](Library& l) {
        auto it = l.handles.find(plan);
        if (it == l.handles.end() || it->second.type != type) return CUFFT_INVALID_PLAN;
        if (!idata || !odata || (direction != CUFFT_FORWARD && direction != CUFFT_INVERSE))
            return CUFFT_INVALID_VALUE;
        typename Fftw<R>::Plan p = nullptr;
        cufftResult const planned = planFor<R>(it->second, idata, odata, direction, &p);
        if (planned != CUFFT_SUCCESS) return planned;
        Fftw<R>::execute(p, reinterpret_cast<typename Fftw<R>::Complex*>(idata),
                         reinterpret_cast<typename Fftw<R>::Complex*>(odata));
        return CUFFT_SUCCESS;
    });
}

}  // namespace

extern "C" {

cufftResult cufftPlan2d(cufftHandle* plan, int nx, int ny, cufftType type)
{
    return operation("cufftPlan2d", [&](Library& l) {
        if (!plan) return CUFFT_INVALID_VALUE;
        if (type != CUFFT_C2C && type != CUFFT_Z2Z) return CUFFT_INVALID_TYPE;
        if (nx < 1 || ny < 1) return CUFFT_INVALID_SIZE;
        // The handle is counted and handed out only once it is kept: a plan
        // that cannot be made leaves the library and *plan as they were.
        l.handles.emplace(l.next, Handle{nx, ny, type, {}});
        *plan = l.next++;
        return CUFFT_SUCCESS;
    });
}

cufftResult cufftExecC2C(cufftHandle plan, cufftComplex* idata, cufftComplex* odata, int direction)
{
    return execute<float>("cufftExecC2C", plan, idata, odata, direction, CUFFT_C2C);
}

cufftResult cufftExecZ2Z(cufftHandle plan, cufftDoubleComplex* idata, cufftDoubleComplex* odata, int direction)
{
    return execute<double>("cufftExecZ2Z", plan, idata, odata, direction, CUFFT_Z2Z);
}

cufftResult cufftDestroy(cufftHandle plan)
{
    return operation("cufftDestroy", [&](Library& l) {
        auto it = l.handles.find(plan);
        if (it == l.handles.end()) return CUFFT_INVALID_PLAN;
        if (it->second.type == CUFFT_C2C)
            destroyPlans<float>(it->second);
        else
            destroyPlans<double>(it->second);
        l.handles.erase(it);
        return CUFFT_SUCCESS;
    });
}

}  // extern "C"

namespace qvcufft {

void injectFault(const char* operation, int nth, cufftResult result)
{
    Library& l = lib();
    std::lock_guard<std::mutex> lock(l.m);
    l.faults[operation] = Fault{nth < 1 ? 1 : nth, result};
}

void clearFaults()
{
    Library& l = lib();
    std::lock_guard<std::mutex> lock(l.m);
    l.faults.clear();
}

size_t livePlans()
{
    Library& l = lib();
    std::lock_guard<std::mutex> lock(l.m);
    return l.handles.size();
}

}  // namespace qvcufft
