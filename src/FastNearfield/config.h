#ifndef QV_FASTNEARFIELD_CONFIG_H
#define QV_FASTNEARFIELD_CONFIG_H

#include <complex>

// Types and process-wide values shared by every unit of the field library.

// CPU computation type and grid element type.
typedef double float_type;
typedef double grid_type;
typedef std::complex<double> DC;

// The complex unit and its negative. Constant-initialised, so they hold their
// values in every static initialiser whatever the order of the units.
constexpr DC J(0.0, 1.0);
constexpr DC MJ(0.0, -1.0);

// When non-zero, the GPU launchers synchronise after their kernel and store the
// kernel's wall time in microseconds in global_time.
extern "C" int do_timing;
extern "C" double global_time;

#endif
