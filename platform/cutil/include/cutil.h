#ifndef QV_PLATFORM_CUTIL_H
#define QV_PLATFORM_CUTIL_H

// The timers of the CUDA SDK utility kit. A timer is created into a handle,
// started and stopped through it; its value is the wall time in milliseconds
// between start and stop, accumulated over every start/stop pair since it was
// created or reset. Every function but cutGetTimerValue returns CUTTrue on
// success and CUTFalse for a handle that names no timer (or a start of a
// running timer, a stop of a stopped one); cutGetTimerValue returns 0 then.

enum CUTBoolean { CUTFalse = 0, CUTTrue = 1 };

CUTBoolean cutCreateTimer(unsigned int* name);
CUTBoolean cutDeleteTimer(unsigned int name);
CUTBoolean cutStartTimer(unsigned int name);
CUTBoolean cutStopTimer(unsigned int name);
CUTBoolean cutResetTimer(unsigned int name);
// Milliseconds accumulated so far; a running timer counts up to now.
float cutGetTimerValue(unsigned int name);

#endif
