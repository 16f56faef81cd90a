// Modules: ELF shared objects loaded by their Windows names ("X.dll" is the file "X.so"), and virtual modules
// that exist only in the process. One counted handle per module; DllMain sees attach and detach.

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "platform/win32/ext.h"
#include "platform/win32/handles.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/resources/module_resources.h"
#include "platform/win32/resources/resource_table.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/text.h"

namespace win32::detail {
namespace {

// Entries sit in Virtuals() and are never erased, so a loaded Module can keep a plain pointer to
// one. Registering the same name again overwrites the entry in place, and a module already loaded
// then serves the new exports.
struct VirtualModule {
    std::map<std::string, FARPROC> exports;  // by exact name
    DllMainProc dllMain = nullptr;
    std::span<const std::uint8_t> resources;
};

// At most one of elf, virt and dataOnly is set. The entry of the program itself has none of them,
// which is how GetProcAddress ends up searching the whole process for it.
struct Module {
    std::string fileName;  // as Windows sees it, folded ("powrprof.dll", "qnnuvra_p4.so")
    std::filesystem::path hostPath;
    // The program's own entry holds "program" here, so FindLoaded does not find it by its file;
    // callers compare with Identity(Program().hostPath) instead.
    std::string identity;  // device:inode, or "virtual:" + name
    void* elf = nullptr;
    const VirtualModule* virt = nullptr;
    DllMainProc dllMain = nullptr;
    int count = 0;
    HMODULE handle = nullptr;
    bool dataOnly = false;  // a resource container: resources, no code
    // Set at load for a resource container; for other modules ResourcesOf fills it on the first
    // request that succeeds.
    std::shared_ptr<const ResourceTable> resources;
};

// Faults to inject in tests. Module names are stored as ModuleKey gives them, so a fault set for
// "X.dll" also hits "x"; export names must match exactly.
struct Faults {
    std::map<std::string, DWORD> failLoad;
    std::set<std::pair<std::string, std::string>> hidden;
    std::set<std::string> failFree;
};

// Guards the tables below. It must be recursive: DllMain runs while it is held and may call
// LoadLibraryA or GetProcAddress on the same thread.
std::recursive_mutex gMutex;
// Built on first use, so a registration that runs during static initialization, as
// kPsapiRegistered does, finds a ready map.
std::map<std::string, VirtualModule>& Virtuals() {
    static std::map<std::string, VirtualModule> modules;
    return modules;
}
// Resource containers embedded in the program and plug-ins, by the identity of the file that holds them.
std::map<std::string, std::span<const std::uint8_t>>& Embedded() {
    static std::map<std::string, std::span<const std::uint8_t>> embedded;
    return embedded;
}
std::map<HMODULE, std::unique_ptr<Module>>& Loaded() {
    static std::map<HMODULE, std::unique_ptr<Module>> modules;
    return modules;
}
Faults& ModuleSeams() {
    static Faults faults;
    return faults;
}

// Module handles are ids of their own range, so they never collide with object handles.
std::uintptr_t gNextModule = 0x10000;

// Either slash separates, so "C:\a/b.dll" gives "b.dll". A colon does not, and a trailing slash
// gives an empty name.
std::string BaseName(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "X.dll" is the ELF file "X.so"; a name without an extension is "X.dll".
std::string ElfFileName(const std::string& name) {
    // The folded copy serves only the comparison; the result keeps the caller's spelling, so
    // "Foo.DLL" becomes "Foo.so". The length test leaves a bare ".dll" as it is.
    std::string folded = FoldName(name);
    if (folded.size() > 4 && folded.compare(folded.size() - 4, 4, ".dll") == 0) {
        return name.substr(0, name.size() - 4) + ".so";
    }
    if (name.find('.') == std::string::npos) {
        return name + ".so";
    }
    return name;
}

// Registration and FindVirtual both use this before folding, so "psapi" and "PSAPI.DLL" reach the
// same entry. Another extension, as in "x.so", stays.
std::string WindowsFileName(const std::string& name) {
    return name.find('.') == std::string::npos ? name + ".dll" : name;
}

// One spelling for every way of naming a module: "X.dll", "X", "X.so", "C:\...\x.DLL" all give "x.so".
std::string ModuleKey(std::string_view name) {
    return FoldName(ElfFileName(BaseName(name)));
}

// Device and inode are the same for each path, symbolic link or hard link to one file, which is
// what keeps it to a single module. Empty when stat fails.
std::string Identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// If the link cannot be read the result is an empty path, which FindModuleFile skips.
std::filesystem::path ProgramFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// The colon counts too, so "C:x.dll" is taken as a path and not looked for in the search folders.
bool HasFolder(std::string_view name) {
    return name.find_first_of("\\/:") != std::string_view::npos;
}

// Search order for a bare name: the program folder, the system folder, $VEMBA_MODULE_PATH.
// Never the working folder.
std::optional<std::filesystem::path> FindModuleFile(const std::string& name) {
    std::string elf = ElfFileName(name);
    if (HasFolder(name)) {
        // For "C:\app\x.dll" this tries "C:\app\x.so", then the name as given, which may be a
        // resource container. A miss ends the search; the folders below are for bare names.
        for (const std::string& file : {elf, name}) {
            auto host = HostPath(file);
            std::error_code ec;
            if (host && std::filesystem::is_regular_file(*host, ec)) {
                return host;
            }
        }
        return std::nullopt;
    }
    std::vector<std::filesystem::path> folders{ProgramFolder()};
    if (auto system = HostPath(kSystemFolder)) {
        folders.push_back(*system);
    }
    if (const char* extra = std::getenv("VEMBA_MODULE_PATH")) {
        std::string list = extra;
        std::size_t start = 0;
        // Splits at colons and drops empty entries. "/a::/b" has length 6: start 0 gives "/a",
        // start 3 meets a colon at once and adds nothing, start 4 gives "/b", and start 7 ends the
        // loop.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            if (end > start) {
                folders.emplace_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    for (const auto& folder : folders) {
        if (folder.empty() || folder.is_relative()) {
            continue;  // a relative entry would mean the working folder
        }
        // The ELF file, else a resource container under the Windows name itself.
        for (const std::string& file : {elf, BaseName(name)}) {
            auto candidate = HostPath(WindowsPath(folder) + "\\" + file);
            std::error_code ec;
            if (candidate && std::filesystem::is_regular_file(*candidate, ec)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// A virtual module answers to its bare name or to its path in the system folder.
const VirtualModule* FindVirtual(const std::string& name, std::string* key) {
    std::string file = FoldName(WindowsFileName(BaseName(name)));
    auto found = Virtuals().find(file);
    if (found == Virtuals().end()) {
        return nullptr;
    }
    // With a path, the text before the last slash must be the system folder, compared without
    // regard to case. "C:x.dll" has no slash, so the whole name is compared and does not match.
    if (HasFolder(name)) {
        std::string folder = FoldName(name.substr(0, name.find_last_of("\\/")));
        if (folder != FoldName(kSystemFolder)) {
            return nullptr;
        }
    }
    *key = file;
    return &found->second;
}

// Linear search. The pointer is good only until the entry leaves Loaded(), so callers hold gMutex
// while they use it.
Module* FindLoaded(const std::string& identity) {
    for (auto& [handle, module] : Loaded()) {
        if (module->identity == identity) {
            return module.get();
        }
    }
    return nullptr;
}

// Takes ownership, gives the module its handle and first reference, and runs DllMain. On refusal
// it undoes all of this and returns null. The caller holds gMutex.
HMODULE Attach(std::unique_ptr<Module> module) {
    module->handle = reinterpret_cast<HMODULE>(gNextModule);
    // The counter only grows: handles run 0x10000, 0x10010, 0x10020, and a freed one is not given
    // out again.
    gNextModule += 0x10;
    module->count = 1;
    Module* raw = module.get();
    // The entry must be in the table before DllMain runs, so that calls DllMain makes with its own
    // handle can find it.
    Loaded()[raw->handle] = std::move(module);
    if (raw->dllMain && !raw->dllMain(raw->handle, DLL_PROCESS_ATTACH, nullptr)) {
        // Close the library first: the erase below destroys the Module that raw points to.
        if (raw->elf) {
            ::dlclose(raw->elf);
        }
        Loaded().erase(raw->handle);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return raw->handle;
}

void LogModuleFault(const std::string& what) {
    std::fprintf(stderr, "modules: %s\n", what.c_str());
}

enum class FileKind { Elf, ResourceContainer, Other };

FileKind KindOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[32] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    if (in.gcount() >= 4 && std::memcmp(head,
                                        "\x7f"
                                        "ELF",
                                        4) == 0) {
        return FileKind::Elf;
    }
    // A container needs all 32 bytes of the head, so a shorter file that is not ELF is Other.
    return in.gcount() == sizeof head && ResourceTable::LooksLikeContainer(head) ? FileKind::ResourceContainer
                                                                                 : FileKind::Other;
}

// A resource container loads whole into memory and stays there while the module is loaded.
HMODULE LoadDataModule(const std::filesystem::path& path, const std::string& identity) {
    std::ifstream in(path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
    std::string error;
    auto table = ResourceTable::Parse(std::move(bytes), &error);
    // A refused container leaves no entry behind, so there is nothing to free.
    if (!table) {
        LogModuleFault(path.string() + " refused: " + error);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto module = std::make_unique<Module>();
    module->fileName = FoldName(path.filename().string());
    module->hostPath = path;
    module->identity = identity;
    module->dataOnly = true;
    module->resources = std::move(table);
    return Attach(std::move(module));
}

// Looks for an injected fault, then a virtual module, then a file. Each success adds one
// reference, to be returned by one FreeLibrary.
HMODULE Load(const std::string& name) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(gMutex);
    // Tested before the loaded modules, so the fault also fails a load that would only have raised
    // a count.
    if (auto fault = ModuleSeams().failLoad.find(ModuleKey(name)); fault != ModuleSeams().failLoad.end()) {
        SetLastError(fault->second);
        return nullptr;
    }
    std::string virtualKey;
    // A virtual module wins over a file of the same name on disk.
    if (const VirtualModule* virt = FindVirtual(name, &virtualKey)) {
        if (Module* loaded = FindLoaded("virtual:" + virtualKey)) {
            ++loaded->count;
            return loaded->handle;
        }
        auto module = std::make_unique<Module>();
        module->fileName = virtualKey;
        module->hostPath = *HostPath(std::string(kSystemFolder) + "\\" + virtualKey);
        module->identity = "virtual:" + virtualKey;
        module->virt = virt;
        module->dllMain = virt->dllMain;
        return Attach(std::move(module));
    }
    auto path = FindModuleFile(name);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string identity = Identity(*path);
    // Found by file and not by name, so a second path to the same file returns the same handle and
    // DllMain does not run again.
    if (Module* loaded = FindLoaded(identity)) {
        ++loaded->count;
        return loaded->handle;
    }
    // The content decides, not the extension. Only ELF files go on to dlopen.
    switch (KindOf(*path)) {
        case FileKind::ResourceContainer:
            return LoadDataModule(*path, identity);
        case FileKind::Other:
            LogModuleFault(path->string() + " is neither a program module nor a resource container");
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        case FileKind::Elf:
            break;
    }
    // RTLD_NOW makes a library with unresolved functions fail here and not at a later call.
    // RTLD_LOCAL keeps its symbols out of the RTLD_DEFAULT search that GetProcAddress does for the
    // program.
    void* elf = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!elf) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto module = std::make_unique<Module>();
    module->fileName = FoldName(path->filename().string());
    module->hostPath = *path;
    module->identity = identity;
    module->elf = elf;
    // Null when there is no such symbol; Attach then counts the load as a success.
    module->dllMain = reinterpret_cast<DllMainProc>(::dlsym(elf, "DllMain"));
    return Attach(std::move(module));
}

// Null for an unknown or freed handle. A null handle is not found either, so callers that let it
// mean the program test for it first.
Module* Lookup(HMODULE handle) {
    auto found = Loaded().find(handle);
    return found == Loaded().end() ? nullptr : found->second.get();
}

// The module of the program itself.
Module& Program() {
    // Built once and never erased, since FreeLibrary refuses the identity "program", so the
    // reference stays valid. The first call writes to Loaded(), so callers hold gMutex.
    static Module* program = [] {
        auto module = std::make_unique<Module>();
        std::error_code ec;
        module->hostPath = std::filesystem::read_symlink("/proc/self/exe", ec);
        module->fileName = FoldName(module->hostPath.filename().string());
        module->identity = "program";
        module->count = 1;
        module->handle = reinterpret_cast<HMODULE>(std::uintptr_t{0x400000});
        Module* raw = module.get();
        Loaded()[raw->handle] = std::move(module);
        return raw;
    }();
    return *program;
}

std::shared_ptr<const ResourceTable> ResourcesOf(Module& module) {
    if (module.resources) {
        return module.resources;
    }
    std::span<const std::uint8_t> bytes;
    if (module.virt) {
        bytes = module.virt->resources;
    } else {
        // Embedded() is keyed by device and inode, so the program's special identity must be
        // turned into that of its file.
        std::string identity = module.identity == "program" ? Identity(module.hostPath) : module.identity;
        if (auto found = Embedded().find(identity); found != Embedded().end()) {
            bytes = found->second;
        }
    }
    // Nothing is cached for a module without resources, so data registered later is still picked
    // up.
    if (bytes.empty()) {
        return nullptr;
    }
    std::string error;
    module.resources = ResourceTable::Parse(bytes, &error);
    // The null result stays in the module, so the next request parses and logs again.
    if (!module.resources) {
        LogModuleFault("resources of " + module.fileName + " refused: " + error);
    }
    return module.resources;
}

// The file that holds `address`: the program, or the shared object it lies in.
std::string IdentityOfAddress(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
        return {};
    }
    // The loader gives the main program an empty name; stat follows the /proc link to its file, so
    // the identity equals the one made from its real path.
    return Identity(map->l_name && *map->l_name ? std::filesystem::path(map->l_name)
                                                : std::filesystem::path("/proc/self/exe"));
}

}  // namespace

// A null handle means the program. The caller shares ownership of the table, so the table object
// outlives a FreeLibrary of its module.
std::shared_ptr<const ResourceTable> ModuleResources(HMODULE handle) {
    std::lock_guard lock(gMutex);
    Module* module = handle ? Lookup(handle) : &Program();
    auto table = module ? ResourcesOf(*module) : nullptr;
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    return table;
}

// On return, counted tells the caller whether it owes a FreeLibrary: true after a load, false for
// the program or a failure.
HMODULE LoadModuleForResources(const std::string& path, bool* counted) {
    *counted = false;
    auto host = HostPath(path);
    if (host) {
        std::lock_guard lock(gMutex);
        std::string identity = Identity(*host);
        // The program is already running and its handle cannot be freed, so its own file gives
        // that handle without a reference.
        if (!identity.empty() && identity == Identity(Program().hostPath)) {
            return Program().handle;
        }
    }
    HMODULE module = Load(path);
    *counted = module != nullptr;
    return module;
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

// Null becomes an empty name, which Load refuses with ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryA(LPCSTR fileName) {
    return Load(fileName ? fileName : "");
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
    return Load(fileName ? Utf8FromWide(fileName) : std::string());
}

// The file handle and flags are ignored; the file's content decides whether it loads as code or as
// resources.
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE, DWORD) {
    return LoadLibraryA(fileName);
}

// Gives back one reference. The last one runs DllMain, removes the entry and closes the library,
// in that order.
BOOL FreeLibrary(HMODULE handle) {
    DllMainProc dllMain = nullptr;
    void* elf = nullptr;
    {
        std::lock_guard lock(gMutex);
        Module* module = Lookup(handle);
        if (!module || module->identity == "program") {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Tested before the count changes, so the module stays loaded and can be freed once the
        // fault is cleared.
        if (ModuleSeams().failFree.count(ModuleKey(module->fileName))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--module->count > 0) {
            return TRUE;
        }
        dllMain = module->dllMain;
        elf = module->elf;
        // The entry is still in the table here, so DllMain can use its own handle while it
        // detaches. The elf pointer was copied out because the erase destroys the Module.
        if (dllMain) {
            dllMain(handle, DLL_PROCESS_DETACH, nullptr);
        }
        Loaded().erase(handle);
    }
    // Closed after this call's lock is released, so destructors in the library do not run under
    // it.
    if (elf) {
        ::dlclose(elf);
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
    std::lock_guard lock(gMutex);
    Module* module = handle ? Lookup(handle) : &Program();
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Windows callers pass an ordinal as a small number in the pointer, such as 5. It must be
    // caught before it is read as a string below.
    if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);  // exports by ordinal are not served
        return nullptr;
    }
    auto& hidden = ModuleSeams().hidden;
    if (hidden.count({ModuleKey(module->fileName), procName})) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* address = nullptr;
    // Must return before the branches below: with neither virt nor elf set, a resource container
    // would be served the program's symbols.
    if (module->dataOnly) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (module->virt) {
        auto found = module->virt->exports.find(procName);
        address = found == module->virt->exports.end() ? nullptr : reinterpret_cast<void*>(found->second);
    } else if (module->elf) {
        address = ::dlsym(module->elf, procName);
    } else {
        // Only the program gets here; this searches it and the libraries visible to the whole
        // process.
        address = ::dlsym(RTLD_DEFAULT, procName);
    }
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    // Handles are handed out without a reference of their own.
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Lookup by name; a null name gives the program.
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
        *module = GetModuleHandleA(moduleName);
        return *module ? TRUE : FALSE;
    }
    // With this flag moduleName is not a string but an address inside some module.
    const std::string identity = IdentityOfAddress(moduleName);
    std::lock_guard lock(gMutex);
    Module& program = Program();
    // The program needs its own test, because its entry does not carry the identity of its file.
    if (!identity.empty() && identity == Identity(program.hostPath)) {
        *module = program.handle;
    } else if (Module* found = identity.empty() ? nullptr : FindLoaded(identity)) {
        *module = found->handle;
    }
    if (!*module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    std::lock_guard lock(gMutex);
    if (!moduleName) {
        return Program().handle;
    }
    std::string wanted = ModuleKey(moduleName);
    // Makes sure the program has an entry, so that its own file name can be found even on the
    // first call.
    Program();
    for (auto& [handle, module] : Loaded()) {
        // Both sides go through ModuleKey, so "X", "X.dll" and "x.so" match the same module. The
        // count is not raised.
        if (ModuleKey(module->fileName) == wanted) {
            return handle;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

namespace {
// Returns the length without the terminator, or size when the path was cut. With size 4,
// "C:\x.exe" is stored as "C:\" plus the terminator and 4 is returned; a full copy returns less
// than size.
DWORD CopyModulePath(const std::string& path, LPSTR out, DWORD size) {
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        std::memcpy(out, path.data(), size - 1);
        out[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

std::string ModulePath(HMODULE handle) {
    // Inside a simulated program, both null and the program's handle name that program's file and
    // not the host executable.
    if (auto context = CurrentProcessContext(); context && (!handle || handle == GetModuleHandleA(nullptr))) {
        return context->programPath;  // a simulated program's own file
    }
    std::lock_guard lock(gMutex);
    Module* module = handle ? Lookup(handle) : &Program();
    if (!module) {
        return {};
    }
    return WindowsPath(module->hostPath);
}
}  // namespace

DWORD GetModuleFileNameA(HMODULE handle, LPSTR fileName, DWORD size) {
    std::string path = ModulePath(handle);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyModulePath(path, fileName, size);
}

// Size counts wide characters, so the fit is tested after conversion: an accented letter can take
// two bytes in UTF-8 but one element here.
DWORD GetModuleFileNameW(HMODULE handle, LPWSTR fileName, DWORD size) {
    std::string path = ModulePath(handle);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::wstring wide = WideFromUtf8(path);
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() + 1 > size) {
        std::wmemcpy(fileName, wide.data(), size - 1);
        fileName[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(fileName, wide.c_str(), wide.size() + 1);
    return static_cast<DWORD>(wide.size());
}

// Nothing to switch off: DllMain is called here only for process attach and detach.
BOOL DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
}

namespace {
// Returns the length without the terminator on success, but the size needed, terminator included,
// when the buffer is missing or too small. A folder of 10 characters gives 11 for size 10, and 10
// for size 11.
UINT CopyFolder(const char* folder, LPSTR buffer, UINT size) {
    UINT length = static_cast<UINT>(std::strlen(folder));
    if (!buffer || size <= length) {
        return length + 1;
    }
    std::memcpy(buffer, folder, length + 1);
    return length;
}
}  // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    DriveCRoot();
    return CopyFolder(kSystemFolder, buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    DriveCRoot();
    return CopyFolder(kWindowsFolder, buffer, size);
}

}  // extern "C"

namespace win32ext {

// The new exports and DllMain replace earlier ones of that name. A module already loaded keeps the
// DllMain it copied at load.
void RegisterVirtualModule(const char* fileName, std::initializer_list<VirtualExport> exports,
                           DllMainProc dllMain) {
    std::lock_guard lock(gMutex);
    VirtualModule module;
    for (const auto& e : exports) {
        module.exports[e.name] = e.address;
    }
    module.dllMain = dllMain;
    VirtualModule& slot = Virtuals()[FoldName(WindowsFileName(fileName))];
    // Carried over so that code and resources can be registered in either order without one wiping
    // out the other.
    module.resources = slot.resources;  // registered on their own
    slot = std::move(module);
}

void RegisterVirtualModuleResources(const char* fileName, const void* begin, const void* end) {
    std::lock_guard lock(gMutex);
    // Creates the entry if the module is not registered yet. Only the range is stored, not a copy,
    // so the bytes must stay in place.
    Virtuals()[FoldName(WindowsFileName(fileName))].resources =
        std::span(static_cast<const std::uint8_t*>(begin), static_cast<const std::uint8_t*>(end));
}

// The data is filed under the file that contains it, so it needs no module handle and can be
// registered before one exists. A second block from the same file replaces the first.
void RegisterEmbeddedResources(const void* begin, const void* end) {
    std::string identity = IdentityOfAddress(begin);
    if (identity.empty()) {
        LogModuleFault("embedded resources in an unknown file ignored");
        return;
    }
    std::lock_guard lock(gMutex);
    Embedded()[identity] =
        std::span(static_cast<const std::uint8_t*>(begin), static_cast<const std::uint8_t*>(end));
}

void UnregisterEmbeddedResources(const void* begin) {
    std::lock_guard lock(gMutex);
    // Matched by start address, so a block that has since been replaced by another from the same
    // file removes nothing.
    std::erase_if(Embedded(), [begin](const auto& entry) { return entry.second.data() == begin; });
}

}  // namespace win32ext

namespace win32::testing {

void ModuleFaults::FailLoad(const std::string& fileName, DWORD error) {
    std::lock_guard lock(gMutex);
    ModuleSeams().failLoad[ModuleKey(fileName)] = error;
}

void ModuleFaults::HideExport(const std::string& fileName, const std::string& exportName) {
    std::lock_guard lock(gMutex);
    ModuleSeams().hidden.insert({ModuleKey(fileName), exportName});
}

void ModuleFaults::FailFree(const std::string& fileName) {
    std::lock_guard lock(gMutex);
    ModuleSeams().failFree.insert(ModuleKey(fileName));
}

void ModuleFaults::Clear() {
    std::lock_guard lock(gMutex);
    // Drops the faults of all three kinds at once.
    ModuleSeams() = Faults{};
}

}  // namespace win32::testing

// "psapi.dll": the module list of the calling process, as the About page reads it.
namespace {

// Reports the bytes needed for the whole list even when the buffer is short, so a caller can ask
// with bytes 0, allocate and call again.
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, LPDWORD needed) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!needed || (bytes > 0 && !modules)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HMODULE> list;
    {
        std::lock_guard lock(gMutex);
        list.push_back(Program().handle);  // the program first
        for (const auto& [handle, module] : Loaded()) {
            if (handle != Program().handle) {
                list.push_back(handle);
            }
        }
    }
    *needed = static_cast<DWORD>(list.size() * sizeof(HMODULE));
    // Whole handles only. With 8-byte handles, three modules and room for 20 bytes, needed is 24
    // and two handles are copied.
    std::size_t fits = std::min<std::size_t>(list.size(), bytes / sizeof(HMODULE));
    std::copy_n(list.begin(), fits, modules);
    return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR fileName, DWORD size) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return GetModuleFileNameA(module, fileName, size);
}

// Registers the module during static initialization, so loading "psapi.dll" finds these two
// functions without a file on disk.
const bool kPsapiRegistered = [] {
    win32ext::RegisterVirtualModule("psapi.dll",
                                    {{"EnumProcessModules", win32ext::AsProc(&EnumProcessModules)},
                                     {"GetModuleFileNameExA", win32ext::AsProc(&GetModuleFileNameExA)}});
    return true;
}();

}  // namespace
