#pragma once
// Splits [0, count) into contiguous chunks run on up to availableProcessors() threads (the
// calling thread takes the first chunk). The first exception by chunk order is raised again
// after every thread has been joined. Private to platform/store.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "foundation/Processors.h"

namespace platform::store::detail {

template <class Work>  // Work(size_t begin, size_t end, size_t chunk)
std::size_t parallelChunks(std::size_t count, std::size_t minimumPerChunk, const Work& work) {
    const std::size_t byWork = std::max<std::size_t>(1, count / std::max<std::size_t>(1, minimumPerChunk));
    const std::size_t chunks = std::min<std::size_t>(static_cast<std::size_t>(platform::availableProcessors()), byWork);
    std::vector<std::exception_ptr> failures(chunks);
    auto run = [&](std::size_t chunk) {
        const std::size_t begin = count * chunk / chunks;
        const std::size_t end = count * (chunk + 1) / chunks;
        try {
            work(begin, end, chunk);
        } catch (...) {
            failures[chunk] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(chunks - 1);
    for (std::size_t chunk = 1; chunk < chunks; ++chunk) threads.emplace_back(run, chunk);
    run(0);
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return chunks;
}

}  // namespace platform::store::detail
