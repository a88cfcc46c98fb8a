#ifndef QV_FASTNEARFIELD_PISTONLAUNCH_H
#define QV_FASTNEARFIELD_PISTONLAUNCH_H

// What the single- and double-precision units of the rectangular piston share
// on the host: the launch shape of their grid kernels and the body of their
// twin launchers (do_calculate, do_calculate_grid). Each unit supplies its
// complex type, its kernel launch and a table of its fixed labels and lines.

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

#include "core/CudaCheck.h"
#include "core/Launch.h"

namespace pistonlaunch {

// Every piston grid kernel: 128-thread blocks over 16 x 8 points, a 32-bit
// thread index.
const qvlaunch::GridLaunch<unsigned> kShape = {
    128, 16, 8, "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit point index)",
    "128*ceil(sx/16)*ceil(sy*sz/8) <= 4294967296 (the launch's 32-bit thread index)"};

// The fixed labels and lines of a launcher with interleaved host output: the
// entry checks, the output allocation, the timer (0: not timed), the check
// after the launch, the copy back and the free.
struct InterleavedSteps {
    const char* entryLabel;
    const char* launchLabel;
    int entry, allocate, timer, launched, copy, release;
};

// A grid launcher with interleaved output of the complex type C into the host
// array data; launch(d_array, grid, block) starts the unit's kernel.
template <typename C, typename T, class Launch>
void interleavedGrid(T* data, int sx, int sy, int sz, InterleavedSteps const& at, const char* file, Launch launch)
{
    QV_CUDA_PENDING(at.entryLabel, at.entry, file);
    int64_t const n = kShape.points(sx, sy, sz, at.entry, file);
    qvlaunch::DeviceBuffer d_array(file);
    size_t const datasize = qvlaunch::allocateInterleaved<C>(d_array, n, at.allocate);
    qvlaunch::LaunchTimer timer;
    if (n > 0) launch(d_array.as<C>(), kShape.launchGrid(sx, sy, sz, at.entry, file), kShape.block());
    if (at.timer) timer.stop(at.timer, file);
    QV_CUDA_PENDING(at.launchLabel, at.launched, file);
    qvlaunch::finishInterleaved(data, d_array, datasize, at.copy, at.release);
}

}  // namespace pistonlaunch

#endif
