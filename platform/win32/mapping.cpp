// File mappings on POSIX shared memory (named) or anonymous memory files (unnamed). A named mapping lives
// while some process holds a handle or a view; its memory is zero when it is created.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/win32/sync_objects.h"

namespace win32::detail {
namespace {

// The object behind a mapping handle. It owns the memory descriptor and, for a named mapping, the
// runtime file. The destructor body closes the descriptor before the members are destroyed, so the
// runtime file goes last. Views share the object through shared_ptr, so they keep it alive after
// the handle is closed.
class MappingObject final : public Object {
  public:
    MappingObject(int fd, std::size_t size, std::unique_ptr<RuntimeFile> runtimeFile)
        : Object(Kind::Mapping), fd_(fd), size_(size), file_(std::move(runtimeFile)) {}
    ~MappingObject() override { ::close(fd_); }
    int fd() const { return fd_; }
    std::size_t size() const { return size_; }

  private:
    int fd_;
    std::size_t size_;
    // Null for an unnamed mapping, which has no name to share or clean up.
    std::unique_ptr<RuntimeFile> file_;
};

// One mapped range. munmap needs the length, which UnmapViewOfFile is not given, and the pointer
// keeps the mapping alive as long as the view.
struct View {
    std::size_t length;
    std::shared_ptr<MappingObject> mapping;
};

std::mutex gViewsMutex;
std::map<const void*, View>& Views() {
    static std::map<const void*, View> views;
    return views;
}

// Turns a runtime file into a mapping, either by opening the shared memory named after it or by
// creating that memory. A null result means failure, with no descriptor left open.
std::shared_ptr<Object> AttachShared(std::unique_ptr<RuntimeFile> file, bool existed, std::size_t size) {
    std::string shmName = file->CompanionName();
    int fd;
    if (existed) {
        fd = ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return nullptr;
        }
        // The size set at creation stands: if the memory has 65536 bytes and a later call asks for
        // 4096, the mapping still has 65536.
        size = static_cast<std::size_t>(st.st_size);
    } else {
        ::shm_unlink(shmName.c_str());  // left by a process that died
        // O_EXCL makes this fail rather than adopt memory that appeared since the unlink. Growing
        // the new object from zero bytes gives zeroed contents.
        fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0) {
                ::close(fd);
                ::shm_unlink(shmName.c_str());
            }
            return nullptr;
        }
    }
    // The closure keeps its own copy of the name. It must be set before the file moves into the
    // mapping on the next line.
    file->onLastHolder = [shmName] { ::shm_unlink(shmName.c_str()); };
    return std::make_shared<MappingObject>(fd, size, std::move(file));
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
    // High 1 and low 0 make 4 GiB. The cast comes before the shift because shifting a 32-bit value
    // by 32 is undefined.
    std::size_t size = (static_cast<std::size_t>(sizeHigh) << 32) | sizeLow;
    if (file != INVALID_HANDLE_VALUE || size == 0) {
        // Only mappings backed by memory are served.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!name || !*name) {
        int fd = ::memfd_create("vemba-mapping", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Clears any older error, since callers read the last error after a success to learn
        // whether the mapping already existed.
        SetLastError(ERROR_SUCCESS);
        return InsertHandle(std::make_shared<MappingObject>(fd, size, nullptr));
    }
    return CreateNamedOrLocal(name, Kind::Mapping,
                              [size](std::unique_ptr<RuntimeFile> runtime, bool existed) {
                                  return AttachShared(std::move(runtime), existed, size);
                              });
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR name) {
    std::string narrow = Narrow(name);
    // A null name stays null and so gives an unnamed mapping.
    return CreateFileMappingA(file, attributes, protect, sizeHigh, sizeLow, name ? narrow.c_str() : nullptr);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
    // With existed passed as true, opening never creates memory, and the size of 0 is replaced by
    // the real one.
    return OpenNamed(name, Kind::Mapping, [](std::unique_ptr<RuntimeFile> runtime, bool) {
        return AttachShared(std::move(runtime), true, 0);
    });
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto mapping = LookupAs<MappingObject>(handle, Kind::Mapping);
    if (!mapping) {
        return nullptr;
    }
    std::size_t offset = (static_cast<std::size_t>(offsetHigh) << 32) | offsetLow;
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Testing the offset first keeps the subtraction from wrapping. With 10000 bytes and 4096-byte
    // pages, offset 8192 leaves 1808, so asking for 2000 fails.
    if (offset % page != 0 || offset >= mapping->size() || bytes > mapping->size() - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero bytes asks for the rest: offset 4096 of 10000 gives 5904.
    std::size_t length = bytes ? bytes : mapping->size() - offset;
    int protection = PROT_READ | ((access & FILE_MAP_WRITE) ? PROT_WRITE : 0);
    void* base = ::mmap(nullptr, length, protection, MAP_SHARED, mapping->fd(), static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard lock(gViewsMutex);
    Views()[base] = View{length, mapping};
    return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
    View view;
    {
        std::lock_guard lock(gViewsMutex);
        auto found = Views().find(base);
        if (found == Views().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        view = std::move(found->second);
        // The entry goes before munmap. Once the address is free another thread may map there, and
        // a later erase would drop that new view.
        Views().erase(found);
    }
    ::munmap(const_cast<void*>(base), view.length);
    return TRUE;
}

}  // extern "C"
