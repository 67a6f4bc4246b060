#pragma once
// How many processors this process may run on: its CPU affinity (what taskset, cgroup cpusets
// and containers allow), not every processor of the machine. At least 1.
//
// Threads: any.

namespace platform {

int availableProcessors();

}  // namespace platform
