#pragma once
// A base port for PELLUX_PORT_BASE whose whole range (base to base + 20) is free now. Candidates
// lie below the kernel's ephemeral range (32768 and up), where the many short client connections
// of a test run come and go, so a range found free stays free.

#include <random>

#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Pool/Ports.h"

inline int freePortBase() {
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> candidates(20000, 32000 - ports::kProbedServerPortCount);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = candidates(pick);
        bool free = true;
        for (int port = base; port <= base + ports::kProbedServerPortCount && free; ++port) {
            free = !PortAllocator::serverOnPort(port);
        }
        if (free) return base;
    }
    return 0;
}
