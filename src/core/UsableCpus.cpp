/*
 * Counts usable CPUs from the affinity mask, else hardware_concurrency, else one.
 */
#include "UsableCpus.h"

#include <sched.h>

#include <thread>

unsigned usableCpus()
{
    cpu_set_t set;
    // Pid 0 reads the calling thread's mask.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    unsigned const all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}
