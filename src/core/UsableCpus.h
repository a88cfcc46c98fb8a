#ifndef QV_CORE_USABLECPUS_H
#define QV_CORE_USABLECPUS_H

// The CPUs the process may run on: those of its affinity mask, which a
// scheduler's CPU set or taskset narrows (the machine's count where the mask
// cannot be read). At least one.
unsigned usableCpus();

#endif
