#pragma once
// 32-bit handles for caller buffers named inside fixed-size requests to outside components, in place of the
// pointers such a request held: a request keeps its size, and its receiver resolves the handle while the
// call runs. A handle is valid only for the life of its ScopedRequestBuffer.

#include <cstdint>
#include <span>

namespace qniic {

class ScopedRequestBuffer {
  public:
    // A null or empty buffer has handle 0.
    ScopedRequestBuffer(void* data, std::size_t size);
    ~ScopedRequestBuffer();
    ScopedRequestBuffer(const ScopedRequestBuffer&) = delete;
    ScopedRequestBuffer& operator=(const ScopedRequestBuffer&) = delete;

    std::uint32_t handle() const { return handle_; }

  private:
    std::uint32_t handle_ = 0;
};

// The buffer behind a live handle; empty for 0 or a handle no longer live.
std::span<std::uint8_t> ResolveRequestBuffer(std::uint32_t handle);

}  // namespace qniic
