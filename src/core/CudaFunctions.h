/*
 * Kernels hold a complex value in a Complex (float parts) or Complexd (double parts) and update it
 * in place through compound operators, each returning the object itself so that steps can chain.
 * Nothing here allocates or keeps state. Both types keep the real part in value.x and the
 * imaginary part in value.y, and real() and imag() read or write them by reference.
 */
#ifndef QV_CORE_CUDAFUNCTIONS_H
#define QV_CORE_CUDAFUNCTIONS_H

// The device functions and types that every GPU unit includes: the launch-size
// function iDivUp and the complex value types of the kernels. Host code sees
// Complex and Complexd as interleaved (real, imaginary) pairs.

#include <cuda_runtime.h>

#include "qvcuda/portable.h"

// a / b rounded up: the quotient, plus 1 when the remainder is not zero.
__host__ __device__ inline int iDivUp(int a, int b) { return (a % b != 0) ? (a / b + 1) : (a / b); }

// A plain pair of doubles; in Complexd, x is the real part and y the imaginary part.
typedef struct {
    double x;
    double y;
} m_double2;

typedef struct Complex {
    float2 value;

    // Assigning a real number clears the imaginary part.
    __device__ Complex& operator=(const double& d)
    {
        value.x = (float)d;
        value.y = 0.0f;
        return *this;
    }
    // The double form narrows with a cast to the nearest float, while a float is stored unchanged;
    // both clear the imaginary part.
    __device__ Complex& operator=(const float& f)
    {
        value.x = f;
        value.y = 0.0f;
        return *this;
    }
    // A two-element array is taken as (real, imaginary): {3, 4} gives 3 + 4i.
    __device__ Complex& operator=(const float (&a)[2])
    {
        value.x = a[0];
        value.y = a[1];
        return *this;
    }
    __device__ Complex& operator*=(const float& s)
    {
        value.x *= s;
        value.y *= s;
        return *this;
    }
    // Both parts are computed into temporaries before either is stored, because value.x is still
    // needed for y and c may be this same object: (1 + 2i)(3 + 4i) gives x = 3 - 8 = -5 and y = 4
    // + 6 = 10.
    __device__ Complex& operator*=(const Complex& c)
    {
        float const x = value.x * c.value.x - value.y * c.value.y;
        float const y = value.x * c.value.y + value.y * c.value.x;
        value.x = x;
        value.y = y;
        return *this;
    }
    __device__ Complex& operator+=(const Complex& c)
    {
        value.x += c.value.x;
        value.y += c.value.y;
        return *this;
    }
    __device__ Complex& operator-=(const Complex& c)
    {
        value.x -= c.value.x;
        value.y -= c.value.y;
        return *this;
    }
    __device__ const float& real() const { return value.x; }
    __device__ const float& imag() const { return value.y; }
    __device__ float& real() { return value.x; }
    __device__ float& imag() { return value.y; }
} Complex;

typedef struct Complexd {
    m_double2 value;

    __device__ Complexd& operator=(const double& d)
    {
        value.x = d;
        value.y = 0.0;
        return *this;
    }
    __device__ Complexd& operator*=(const double& s)
    {
        value.x *= s;
        value.y *= s;
        return *this;
    }
    // The same product in double precision, again stored only after both parts are computed.
    __device__ Complexd& operator*=(const Complexd& c)
    {
        double const x = value.x * c.value.x - value.y * c.value.y;
        double const y = value.x * c.value.y + value.y * c.value.x;
        value.x = x;
        value.y = y;
        return *this;
    }
    __device__ Complexd& operator+=(const Complexd& c)
    {
        value.x += c.value.x;
        value.y += c.value.y;
        return *this;
    }
    __device__ Complexd& operator-=(const Complexd& c)
    {
        value.x -= c.value.x;
        value.y -= c.value.y;
        return *this;
    }
    __device__ const double& real() const { return value.x; }
    __device__ const double& imag() const { return value.y; }
    __device__ double& real() { return value.x; }
    __device__ double& imag() { return value.y; }
} Complexd;

#endif
