#ifndef QV_CORE_TIMING_H
#define QV_CORE_TIMING_H

// The process-wide kernel timing of the GPU launchers. When do_timing is
// non-zero, a timed launcher synchronises after its kernel and stores the
// kernel's wall time in microseconds in global_time (core/Launch.h,
// LaunchTimer). Plain globals of the single host thread.
extern "C" int do_timing;
extern "C" double global_time;

#endif
