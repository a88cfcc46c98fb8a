#ifndef QV_FASTNEARFIELD_GAUSSLEGENDRE_H
#define QV_FASTNEARFIELD_GAUSSLEGENDRE_H

#include <string>
#include <type_traits>
#include <utility>

#include "core/ErrorHandler.h"

// Nodes and weights of the Gauss-Legendre rule of the given order on [-1, 1]:
// nodes ascending and symmetric about 0, weights positive and summing to 2.
// An order below 1 prints a message on standard output and ends the process
// with exit status 1.
void legendre_compute(int order, double* xtab, double* weight);

// The same rule computed in double and rounded to T (used for T = float).
template <typename T>
void legendre_compute(int order, T* xtab, T* weight);
template <>
void legendre_compute<float>(int order, float* xtab, float* weight);

// Writes the rule of the given order as source text ("C++", "F77", "F90" or
// "MAT", either case) on standard output, or for any other prefix into the
// files prefix_w.txt, prefix_x.txt and prefix_r.txt.
void legendre_handle(int order, std::string prefix);
// Writes n rows of m values (element i + j*m in row j) to a text file.
void dtable_write0(std::string output_filename, int m, int n, double* table);
// Prints the local date and time on standard output.
void timestamp();

// A Gauss-Legendre rule on [-1, 1] together with its copy mapped onto the
// interval of the last integration. The mapped copy is scratch space of the
// integrator, so an integration allocates nothing; one rule serves one
// integration at a time.
template <typename T>
class GaussLegendre {
public:
    explicit GaussLegendre(int order) : order(order), x(nullptr), w(nullptr), xt(nullptr), wt(nullptr), isCopy(false)
    {
        QV_CHECK(order>0, 38, "src/FastNearfield/GaussLegendre");
        init();
        legendre_compute(order, x, w);
    }

    // The copy shares the arrays of the original (it is marked as a copy and
    // never frees them); it must not outlive the original.
    GaussLegendre(GaussLegendre const& other)
        : order(other.order), x(other.x), w(other.w), xt(other.xt), wt(other.wt), isCopy(true)
    {
    }
    GaussLegendre& operator=(GaussLegendre const&) = delete;

    ~GaussLegendre() { cleanup(); }

    // Allocates the four arrays of `order` elements (unless the arrays are shared).
    void init()
    {
        if (isCopy) return;
        x = new T[order];
        w = new T[order];
        xt = new T[order];
        wt = new T[order];
    }

    // Frees the arrays this rule owns.
    void cleanup()
    {
        if (isCopy) return;
        delete[] x;
        delete[] w;
        delete[] xt;
        delete[] wt;
        x = w = xt = wt = nullptr;
    }

    // Makes this the computed rule of the given order; keeps the current nodes
    // (even user nodes from setData) when the order is unchanged.
    void setOrder(int newOrder)
    {
        QV_CHECK(newOrder>0, 78, "src/FastNearfield/GaussLegendre");
        if (newOrder == order) return;
        resize(newOrder);
        legendre_compute(order, x, w);
    }

    // Loads a rule given as interleaved (node, weight) pairs of doubles.
    void setData(int newOrder, double* data)
    {
        QV_CHECK(newOrder>0, 87, "src/FastNearfield/GaussLegendre");
        if (newOrder != order) resize(newOrder);
        for (int i = 0; i < order; ++i) {
            x[i] = T(data[2 * i]);
            w[i] = T(data[2 * i + 1]);
        }
    }

    // Maps the rule onto [from, to] into xt and wt. The mapping is redone on
    // every call: comparing against the previous mapping cannot tell a new
    // interval or new nodes from the old ones reliably.
    void transform(T from, T to) const
    {
        T const scale1 = (to - from) * T(0.5);
        T const scale2 = (from + to) * T(0.5);
        for (int i = 0; i < order; ++i) {
            xt[i] = scale1 * x[i] + scale2;
            wt[i] = scale1 * w[i];
        }
    }

    int order;
    T* x;
    T* w;
    T* xt;
    T* wt;
    bool isCopy;

private:
    // Replaces the arrays by new ones of the given size (shared arrays are left alone).
    void resize(int newOrder)
    {
        if (isCopy)
            isCopy = false;
        else
            cleanup();
        order = newOrder;
        init();
    }
};

// Integrates a functor over an interval with a bound rule. The functor declares
// its complex result type as `return_type` and is called with one T.
template <typename T>
class Integ {
public:
    explicit Integ(GaussLegendre<T> const& gl) : gl(gl) {}

    template <typename F>
    typename F::return_type operator()(F const& f, T from, T to) const
    {
        typename F::return_type val(0);
        // An empty interval contributes nothing; the integrand is not evaluated.
        if (from == to) return val;
        gl.transform(from, to);
        // The weight is widened to the result's precision (a float rule may
        // integrate a functor that adds in double).
        typedef typename F::return_type::value_type R;
        if constexpr (HasValues<F>::value) {
            // An integrand that evaluates many nodes at once gets them in
            // chunks; the sum runs in node order all the same.
            T re[64], im[64];
            for (int i = 0; i < gl.order; i += 64) {
                int const n = gl.order - i < 64 ? gl.order - i : 64;
                f.values(gl.xt + i, n, re, im);
                for (int j = 0; j < n; ++j) val += typename F::return_type(re[j], im[j]) * R(gl.wt[i + j]);
            }
        } else {
            for (int i = 0; i < gl.order; ++i) val += f(gl.xt[i]) * R(gl.wt[i]);
        }
        return val;
    }

private:
    // Whether F has values(const T* t, int n, T* re, T* im): the real and
    // imaginary parts of f at n nodes.
    template <typename F, typename = void>
    struct HasValues : std::false_type {};
    template <typename F>
    struct HasValues<F, std::void_t<decltype(std::declval<F const&>().values(
                            static_cast<const T*>(nullptr), 0, static_cast<T*>(nullptr), static_cast<T*>(nullptr)))>>
        : std::true_type {};

public:

    GaussLegendre<T> const& gl;
};

#endif
