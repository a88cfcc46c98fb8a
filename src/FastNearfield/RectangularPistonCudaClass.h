#ifndef QV_FASTNEARFIELD_RECTANGULARPISTONCUDACLASS_H
#define QV_FASTNEARFIELD_RECTANGULARPISTONCUDACLASS_H

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/Transducer.h"
#include "FastNearfield/config.h"
#include "core/Grid3DR.h"

// Flat rectangular piston of side s along x and side l along y whose field
// always comes from the GPU: the grid goes straight to the grid launchers in
// single or double precision. The kernels read the rule uploaded under the
// prefix "RectangularPiston" in the current device context (without one they
// integrate nothing and the field is zero); the host rule takes no part.
// The points are placed by rows 0 to 2 of the grid transform (row 3 is taken
// as (0, 0, 0, 1)).
class RectangularPistonCuda : public Piston {
public:
    RectangularPistonCuda(double l, double s, double k);
    ~RectangularPistonCuda() override;
    // The integrator refers to the object's own rule: a copy would refer to
    // the rule of the original.
    RectangularPistonCuda(RectangularPistonCuda const&) = delete;
    RectangularPistonCuda& operator=(RectangularPistonCuda const&) = delete;

    using Piston::compute;
    // Interleaved (real, imaginary) pairs in grid index order, x fastest.
    void compute(float* data, Grid3DR<double> const& grid) const override;
    virtual void compute(double* data, Grid3DR<double> const& grid) const;

    GaussLegendre<float_type> gl;
    Integ<float_type> const integrator;
    float_type const l;
    float_type const s;
    float_type const k;
};

#endif
