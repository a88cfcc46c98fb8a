#ifndef QV_FASTNEARFIELD_CIRCULARPISTONFIELD_CUH
#define QV_FASTNEARFIELD_CIRCULARPISTONFIELD_CUH

// The field of a flat circular piston on a regular grid, shared by the GPU
// units of both precisions: the device functions of one point, the kernel
// bodies, and the host launchers with their checks.
//
// The piston of radius a lies in the plane z = 0 with its axis along z; k is
// the wave number. At distance R from the axis and axial distance z the
// normalised pressure is (a / (j k pi)) times
//     int_0^pi ((R cos psi - a) / D) (e^(-jk sqrt(D + z^2)) - e^(-jkz)) dpsi,
//     D = (a^2 + R^2) - 2 a R cos psi,
// integrated with the half Gauss-Legendre rule in constant memory (the
// non-positive nodes ascending, the middle node 0 last for an odd order, and
// the order N of the whole rule): each stored node is evaluated together with
// its mirror image. The rule is reached through the policy `Rule` of each
// unit (static T x(int), T w(int), int N()), the square root, sine, cosine
// and quotient through its policy `Math` (static T sqrt(T), void sincos(T, T*,
// T*), T cos(T), T div(T, T)); in the host build `Math` also evaluates the
// integrand at many angles at once in the same arithmetic (static void
// integrand(const T* psi, int n, T r, T a, T p, T q, T zsqr, T k, T e2re, T
// e2im, T* re, T* im), the form of HostVectorMath.h).

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/Launch.h"
#include "core/LaunchDevice.cuh"

#if !defined(__CUDACC__)
#include "FastNearfield/HostVectorMath.h"
#endif

template <typename T>
struct CircularValue {
    T re;
    T im;
};

// The integrand at the rim angle psi.
//
// Where the rim point lies on the foot of the field point (D = 0: on the rim,
// r = a, at psi = 0, or anywhere on the axis of a disc of radius 0) the
// quotient is 0/0, but the integrand tends to 0: on the rim (r c - a) / D is
// -1 / (2a) while the difference of the exponentials vanishes with D, and
// beside it that difference is -jk e^(-jkz) D / (2z) to first order, so the
// integrand tends to -jk e^(-jkz) (r c - a) / (2z), whose factor r c - a
// vanishes with D too. The same holds wherever the square root of D + z^2
// rounds to that of z^2: the exponentials then differ by rounding alone, and
// the quotient, up to 1 / |r - a|, would only magnify it. The integrand is
// taken as 0 there, by a select.
template <typename T, class Math>
__device__ __forceinline__ CircularValue<T> funcI4Inner(T r, T z, T a, T k, T psi)
{
    T const c = Math::cos(psi);
    T const D = (a * a + r * r) - (r * c) * (a + a);
    T const Rp = Math::sqrt(D + z * z);
    CircularValue<T> e1, e2;
    Math::sincos(-(k * Rp), &e1.im, &e1.re);
    Math::sincos(-(k * z), &e2.im, &e2.re);
    T const f = Math::div(r * c - a, D);
    bool const rim = Rp <= Math::sqrt(z * z);
    CircularValue<T> v;
    v.re = rim ? T(0) : f * (e1.re - e2.re);
    v.im = rim ? T(0) : f * (e1.im - e2.im);
    return v;
}

// The integral of the integrand over [aa, bb]; 0 without a rule (N <= 0).
template <typename T, class Rule, class Math>
__device__ __forceinline__ CircularValue<T> integrateI4(T R, T z, T a, T k, T aa, T bb)
{
    CircularValue<T> S;
    S.re = T(0);
    S.im = T(0);
    int const N = Rule::N();
    if (N <= 0) return S;
    T const m = (aa + bb) / T(2);
    T const h = (bb - aa) / T(2);
#if !defined(__CUDACC__)
    // The host build evaluates the integrand at all nodes in one vector call
    // (the node and its mirror at 2i and 2i + 1, the middle node last), with
    // e^(-jkz) formed once, then sums in the order of the device loop below.
    // The stored half holds at most 256 nodes.
    int const p = N / 2;
    bool const odd = N % 2 != 0;
    T t[512], fr[512], fi[512];
    for (int i = 0; i < p; ++i) {
        T const hx = h * Rule::x(i);
        t[2 * i] = m + hx;
        t[2 * i + 1] = m - hx;
    }
    if (odd) t[2 * p] = m;
    CircularValue<T> e2;
    Math::sincos(-(k * z), &e2.im, &e2.re);
    Math::integrand(t, odd ? 2 * p + 1 : 2 * p, R, a, R, a + a, z * z, k, e2.re, e2.im, fr, fi);
    for (int i = 0; i < p; ++i) {
        T const hw = h * Rule::w(i);
        S.re += hw * (fr[2 * i] + fr[2 * i + 1]);
        S.im += hw * (fi[2 * i] + fi[2 * i + 1]);
    }
    if (odd) {
        T const hw = h * Rule::w(p);
        S.re += hw * fr[2 * p];
        S.im += hw * fi[2 * p];
    }
#else
    for (int i = 0; i < N / 2; ++i) {
        T const hw = h * Rule::w(i);
        T const hx = h * Rule::x(i);
        CircularValue<T> const f1 = funcI4Inner<T, Math>(R, z, a, k, m + hx);
        CircularValue<T> const f2 = funcI4Inner<T, Math>(R, z, a, k, m - hx);
        S.re += hw * (f1.re + f2.re);
        S.im += hw * (f1.im + f2.im);
    }
    if (N % 2 != 0) {
        // The middle node: only its weight is read.
        T const hw = h * Rule::w(N / 2);
        CircularValue<T> const f = funcI4Inner<T, Math>(R, z, a, k, m);
        S.re += hw * f.re;
        S.im += hw * f.im;
    }
#endif
    return S;
}

// The field of the calling thread's grid point, placed by rows 0 to 2 of the
// device transform. False for the surplus threads beyond the sx sy sz points.
template <typename T, class Rule, class Math>
__device__ __forceinline__ bool circularPistonPoint(int sx, int sy, int sz, const T* transform, T a, T k, int& idx,
                                                    CircularValue<T>& v)
{
    int ix, iy, iz;
    if (!qvGridIndices<int>(sx, sy, sz, idx, ix, iy, iz)) return false;
    T px, py, pz;
    qvTransformPoint(transform, T(ix), T(iy), T(iz), px, py, pz);
    T const pi = sizeof(T) == sizeof(float) ? T(3.1415927f) : T(3.141592653589793);
    T const R = Math::sqrt(px * px + py * py);
    CircularValue<T> const S = integrateI4<T, Rule, Math>(R, pz, a, k, T(0), pi);
    // a / (j k pi) = a (0, -k pi) / ((k pi)^2 + 0 0).
    T const kpi = k * pi;
    T const q = a * Math::div(kpi, kpi * kpi + T(0) * T(0));
    v.re = q * S.im;
    v.im = -(q * S.re);
    return true;
}

template <typename T, class Rule, class Math>
__device__ __forceinline__ void circularPistonSplit(T* d_arrayr, T* d_arrayi, int sx, int sy, int sz,
                                                    const T* transform, T a, T k)
{
    int idx;
    CircularValue<T> v;
    if (!circularPistonPoint<T, Rule, Math>(sx, sy, sz, transform, a, k, idx, v)) return;
    d_arrayr[idx] = v.re;
    d_arrayi[idx] = v.im;
}

template <typename T, class Rule, class Math, class C>
__device__ __forceinline__ void circularPistonInterleaved(C* d_array, int sx, int sy, int sz, const T* transform, T a,
                                                          T k)
{
    int idx;
    CircularValue<T> v;
    if (!circularPistonPoint<T, Rule, Math>(sx, sy, sz, transform, a, k, idx, v)) return;
    qvStoreInterleaved(d_array, idx, v.re, v.im);
}

// ---- launchers -----------------------------------------------------------------
//
// `Unit` gives the unit: Real (float, double), Cplx (Complex, Complexd), file,
// the transform texts transformMalloc and transformCopy, and launchSplit and
// launchInterleaved, which start its kernels. Every check names the unit's
// file and a fixed line.

namespace circularlaunch {

using qvlaunch::DeviceBuffer;

// 256 threads per block; blocks in steps of 16 points along x and along the
// product of the y and z extents (more threads than points: the surplus
// ends); the kernels number the threads with a signed int.
const qvlaunch::GridLaunch<int> kShape = {256, 16, 16, "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit point index)",
                                           "256*ceil(sx/16)*ceil(sy*sz/16) <= 2147483648 (the launch's signed 32-bit thread index)"};

// The transform in d_trans for the duration of a launcher.
template <class Unit>
void uploadTransform(DeviceBuffer& d_trans, const typename Unit::Real* transform, int mallocLine, int copyLine)
{
    d_trans.allocate(16 * sizeof(typename Unit::Real), Unit::transformMalloc, mallocLine);
    qvlaunch::copy(d_trans.as<typename Unit::Real>(), transform, 16 * sizeof(typename Unit::Real),
                   cudaMemcpyHostToDevice, Unit::transformCopy, copyLine, Unit::file);
}

// do_H4, do_H4_d: split output in host memory.
template <class Unit>
void split(typename Unit::Real* datar, typename Unit::Real* datai, const typename Unit::Real* transform, int sx, int sy,
           int sz, typename Unit::Real a, typename Unit::Real k)
{
    typedef typename Unit::Real T;
    QV_CUDA_PENDING("pre do_H4", 135, Unit::file);
    int64_t const n = kShape.points(sx, sy, sz, 135, Unit::file);
    size_t const datasize = size_t(n) * sizeof(T);
    DeviceBuffer d_arrayr(Unit::file), d_arrayi(Unit::file), d_trans(Unit::file);
    d_arrayr.allocate(datasize, "cudaMalloc((void**)&d_arrayr, datasize)", 144);
    d_arrayi.allocate(datasize, "cudaMalloc((void**)&d_arrayi, datasize)", 145);
    uploadTransform<Unit>(d_trans, transform, 146, 147);
    if (n > 0) {
        Unit::launchSplit(kShape.launchGrid(sx, sy, sz, 135, Unit::file), kShape.block(), d_arrayr.as<T>(),
                          d_arrayi.as<T>(), sx, sy, sz, d_trans.as<T>(), a, k);
    }
    QV_CUDA_PENDING("post do_H4", 156, Unit::file);
    qvlaunch::copy(&datar[0], d_arrayr.as<T>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &datar[0], d_arrayr, datasize, cudaMemcpyDeviceToHost )", 158, Unit::file);
    qvlaunch::copy(&datai[0], d_arrayi.as<T>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &datai[0], d_arrayi, datasize, cudaMemcpyDeviceToHost )", 159, Unit::file);
    d_arrayr.release("cudaFree(d_arrayr)", 160);
    d_arrayi.release("cudaFree(d_arrayi)", 161);
    d_trans.release("cudaFree(d_trans)", 162);
}

// do_H4_interleaved, do_H4_interleaved_d: interleaved output in host memory.
template <class Unit>
void interleaved(typename Unit::Real* data, const typename Unit::Real* transform, int sx, int sy, int sz,
                 typename Unit::Real a, typename Unit::Real k)
{
    typedef typename Unit::Real T;
    typedef typename Unit::Cplx C;
    QV_CUDA_PENDING("pre do_H4_interleaved", 168, Unit::file);
    int64_t const n = kShape.points(sx, sy, sz, 168, Unit::file);
    DeviceBuffer d_array(Unit::file), d_trans(Unit::file);
    size_t const datasize = qvlaunch::allocateInterleaved<C>(d_array, n, 176);
    uploadTransform<Unit>(d_trans, transform, 177, 178);
    if (n > 0) {
        Unit::launchInterleaved(kShape.launchGrid(sx, sy, sz, 168, Unit::file), kShape.block(), d_array.as<C>(), sx, sy,
                                sz, d_trans.as<T>(), a, k);
    }
    QV_CUDA_PENDING("post do_H4_interleaved", 189, Unit::file);
    qvlaunch::finishInterleaved(data, d_array, datasize, 191, 192);
    d_trans.release("cudaFree(d_trans)", 193);
}

// The lines of the checks of a _device launcher.
struct DeviceLines {
    int pre, mallocTrans, copyTrans, post, freeTrans;
};

// The steps of a _device launcher around launch(grid, threads, d_trans).
template <class Unit, class Launch>
void onDevice(const char* pre, const char* post, DeviceLines const& line, const typename Unit::Real* transform, int sx,
              int sy, int sz, Launch launch)
{
    QV_CUDA_PENDING(pre, line.pre, Unit::file);
    int64_t const n = kShape.points(sx, sy, sz, line.pre, Unit::file);
    DeviceBuffer d_trans(Unit::file);
    uploadTransform<Unit>(d_trans, transform, line.mallocTrans, line.copyTrans);
    if (n > 0) {
        launch(kShape.launchGrid(sx, sy, sz, line.pre, Unit::file), kShape.block(), d_trans.as<typename Unit::Real>());
    }
    QV_CUDA_PENDING(post, line.post, Unit::file);
    d_trans.release("cudaFree(d_trans)", line.freeTrans);
}

// do_H4_device: split output in the caller's device memory.
template <class Unit>
void splitDevice(typename Unit::Real* d_arrayr, typename Unit::Real* d_arrayi, const typename Unit::Real* transform,
                 int sx, int sy, int sz, typename Unit::Real a, typename Unit::Real k)
{
    onDevice<Unit>("pre do_H4", "post do_H4", DeviceLines{204, 210, 211, 220, 222}, transform, sx, sy, sz,
                   [&](dim3 grid, dim3 block, typename Unit::Real* d_trans) {
                       Unit::launchSplit(grid, block, d_arrayr, d_arrayi, sx, sy, sz, d_trans, a, k);
                   });
}

// do_H4_interleaved_device: interleaved output in the caller's device memory.
template <class Unit>
void interleavedDevice(typename Unit::Real* d_array, const typename Unit::Real* transform, int sx, int sy, int sz,
                       typename Unit::Real a, typename Unit::Real k)
{
    typedef typename Unit::Cplx C;
    onDevice<Unit>("pre do_H4_interleaved", "post do_H4_interleaved", DeviceLines{228, 234, 235, 244, 246}, transform,
                   sx, sy, sz, [&](dim3 grid, dim3 block, typename Unit::Real* d_trans) {
                       Unit::launchInterleaved(grid, block, reinterpret_cast<C*>(d_array), sx, sy, sz, d_trans, a, k);
                   });
}

}  // namespace circularlaunch

#endif
