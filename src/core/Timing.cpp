/*
 * Defines the globals Timing.h declares: timing off, accumulated time zero.
 */
#include "core/Timing.h"

extern "C" {
int do_timing = 0;
double global_time = 0.0;
}
