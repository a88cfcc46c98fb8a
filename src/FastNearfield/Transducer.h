#ifndef QV_FASTNEARFIELD_TRANSDUCER_H
#define QV_FASTNEARFIELD_TRANSDUCER_H

#include "FastNearfield/config.h"
#include "core/CudaStorage.h"
#include "core/Grid3DR.h"

// A field source: given a regular grid it writes one complex pressure value per
// grid point, 2 x nbPositions() values as (real, imaginary) pairs in grid index
// order (x fastest, then y, then z). The caller owns and sizes the buffer.
class Transducer {
public:
    Transducer() {}
    virtual ~Transducer() {}

    virtual void compute(float* data, Grid3DR<double> const& grid) const = 0;
    // Single-precision storage of at least 2 x nbPositions() values only:
    // computes into the start of its host array with compute(float*); the
    // device copy is neither read nor written.
    virtual void compute(CudaStorage* data, Grid3DR<double> const& grid) const;
};

// Base of every single-element source.
class Piston : public Transducer {
public:
    Piston() {}
    using Transducer::compute;
};

#endif
