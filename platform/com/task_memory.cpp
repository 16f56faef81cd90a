/*
 * Hands out task memory from the C heap and keeps one atomic count of live blocks, raised by a
 * successful allocation and lowered by freeing a non-null block.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/com/runtime.h"

namespace {

std::atomic<long> g_liveBlocks{0};

}  // namespace

void* CoTaskMemAlloc(SIZE_T size) {
    // malloc(0) may return null, which would look like exhausted memory, so size 0 takes one byte.
    void* block = std::malloc(size ? size : 1);
    if (block) {
        ++g_liveBlocks;
    }
    return block;
}

void* CoTaskMemRealloc(void* block, SIZE_T size) {
    if (!block) {
        return CoTaskMemAlloc(size);
    }
    if (size == 0) {
        CoTaskMemFree(block);
        return nullptr;
    }
    return std::realloc(block, size);  // on failure the old block stays allocated and counted
}

void CoTaskMemFree(void* block) {
    if (block) {
        --g_liveBlocks;
        std::free(block);
    }
}

namespace com {

long LiveTaskMemoryBlocks() {
    return g_liveBlocks.load();
}

LPOLESTR TaskMemString(std::wstring_view text) {
    // The extra character holds the terminator.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy) {
        std::wmemcpy(copy, text.data(), text.size());
        copy[text.size()] = L'\0';
    }
    return copy;
}

}  // namespace com
