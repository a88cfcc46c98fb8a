#ifndef QV_CORE_CUDA_INIT_H
#define QV_CORE_CUDA_INIT_H

// Start-up of the device context: checks that nothing is pending, launches the
// empty start-up kernel (which creates the context) and checks its launch.
extern "C" void cuda_init();
// Waits for all device work (its result is not looked at).
extern "C" void cuda_sync();

#endif
