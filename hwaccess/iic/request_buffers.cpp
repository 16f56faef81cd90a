/*
 * Keeps one process-wide table from 32-bit handles to caller memory. A ScopedRequestBuffer enters
 * its span on construction and erases it on destruction, and ResolveRequestBuffer looks it up in
 * between, each under the same mutex.
 */
#include "hwaccess/iic/request_buffers.h"

#include <map>
#include <mutex>

namespace qniic {
namespace {

struct Buffers {
    std::mutex mutex;
    std::uint32_t next = 0;
    std::map<std::uint32_t, std::span<std::uint8_t>> live;
};

Buffers& TheBuffers() {
    static Buffers buffers;
    return buffers;
}

}  // namespace

ScopedRequestBuffer::ScopedRequestBuffer(void* data, std::size_t size) {
    if (!data || size == 0) {
        return;
    }
    Buffers& buffers = TheBuffers();
    std::lock_guard lock(buffers.mutex);
    // The counter may wrap: after 0xFFFFFFFF it reaches 0, which means "no buffer" and is skipped,
    // as is a value still in use.
    do {
        handle_ = ++buffers.next;
    } while (handle_ == 0 || buffers.live.contains(handle_));
    buffers.live.emplace(handle_, std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), size));
}

ScopedRequestBuffer::~ScopedRequestBuffer() {
    if (handle_ == 0) {
        return;
    }
    Buffers& buffers = TheBuffers();
    std::lock_guard lock(buffers.mutex);
    buffers.live.erase(handle_);
}

std::span<std::uint8_t> ResolveRequestBuffer(std::uint32_t handle) {
    Buffers& buffers = TheBuffers();
    std::lock_guard lock(buffers.mutex);
    const auto found = buffers.live.find(handle);
    // The lock covers the lookup only. The span points into the caller's memory and does not keep
    // it alive.
    return found == buffers.live.end() ? std::span<std::uint8_t>() : found->second;
}

}  // namespace qniic
