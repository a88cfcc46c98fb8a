#ifndef QV_FASTNEARFIELD_CONFIG_H
#define QV_FASTNEARFIELD_CONFIG_H

#include <complex>

// The kernel timing flags do_timing and global_time live in core.
#include "core/Timing.h"

// Types and process-wide values shared by every unit of the field library.

// CPU computation type and grid element type.
typedef double float_type;
typedef double grid_type;
typedef std::complex<double> DC;

// The complex unit and its negative. Constant-initialised, so they hold their
// values in every static initialiser whatever the order of the units.
constexpr DC J(0.0, 1.0);
constexpr DC MJ(0.0, -1.0);

#endif
