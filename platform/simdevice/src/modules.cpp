// User modules: cuModuleLoad, cuModuleGetFunction, cuModuleUnload, and the
// release of a context's modules with the context.
//
// A module file is a shared object built from a user's CUDA source
// (module_table.h). It is recognised from its ELF section table before it is
// opened, so opening a foreign file never runs its constructors.
#include "modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "device_state.h"
#include "driver_state.h"
#include "launch_interrupt.h"

// Loads user kernels from shared objects and hands out handles to them. A load inspects the file's
// ELF headers, opens the library, checks its kernel table and files the record under its own
// address, which becomes the module handle. A name lookup then builds one FunctionState per
// kernel, owned by its module record and also indexed by address, so that a handle is checked by
// map lookup before it is dereferenced. One mutex guards both maps. Tables, names and thunks live
// inside the opened library, so everything that points to them must be gone from the maps before
// the library closes.
struct CUmod_st {
    CUcontext context = nullptr;
    std::string fileName;
    std::map<std::string, std::size_t> staticShared;
    void* library = nullptr;
    const simdevice::ModuleTable* table = nullptr;
    std::map<std::string, std::unique_ptr<simdevice::FunctionState>> functions;
    // Where the module's code is, for interrupts; goes before the library.
    std::unique_ptr<simdevice::UserCode> code;
};

namespace simdevice {
namespace {

#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#else
// On other processors the host machine is EM_NONE, so a module built for a real machine is
// answered with NO_BINARY_FOR_GPU.
constexpr unsigned kMachine = EM_NONE;
#endif

// Largest section table and name table read while recognising a file.
constexpr std::size_t kMaxSections = 4096;
// Both limits bound what a damaged header can make the reader allocate: 4096 section headers of 64
// bytes are 256 KiB, and section names may take 1 MiB. Symbol names are not under this limit;
// staticSharedBytes sets its own.
constexpr std::size_t kMaxNameTable = 1 << 20;

// Owns one read-only descriptor. Copying is deleted because two owners would close the same
// descriptor twice.
class File {
public:
    explicit File(const char* name) : fd_(::open(name, O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool open() const { return fd_ >= 0; }
    // Exactly bytes at offset, or false.
    bool read(void* to, std::size_t bytes, std::uint64_t offset) const
    {
        unsigned char* p = static_cast<unsigned char*>(to);
        while (bytes > 0) {
            // pread may deliver fewer bytes than asked, so the loop advances until the whole range
            // has arrived. End of file (0) and an error (-1) both give false, which is how a
            // header pointing past the end of the file is caught.
            const ssize_t got = ::pread(fd_, p, bytes, static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            p += got;
            bytes -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// live owns the module records; functions only borrows pointers to states that those records own.
// An entry in functions must therefore go before its record is destroyed.
struct Modules {
    std::mutex mutex;
    std::map<CUmodule, std::unique_ptr<CUmod_st>> live;
    std::map<CUfunction, FunctionState*> functions;
};

Modules& modules()
{
    static Modules* m = new Modules;  // outlives the static destructors of modules
    return *m;
}

// A non-zero result ends the calling entry point before it looks at its arguments or changes any
// state.
CUresult fault(const char* entryPoint)
{
    return static_cast<CUresult>(injectedFault(entryPoint));
}

// Writes the context only on success. A missing initialisation is reported before a missing or
// dead context, and callers run this before checking their own arguments, so that order also
// decides which error a doubly wrong call gets.
CUresult currentContextFor(CUcontext* context)
{
    if (!driverInitialised())
        return CUDA_ERROR_NOT_INITIALIZED;
    CUcontext top = topContext();
    if (top == nullptr || !contextIsLive(top))
        return CUDA_ERROR_INVALID_CONTEXT;
    *context = top;
    return CUDA_SUCCESS;
}

// Checks the table once at load so that later code can index with its numbers. Since
// parameterBytes is at most kParameterBytes and each parameter must end within it, the launch
// check stays inside FunctionState's fixed arrays. In a 16-byte list, 8 bytes at offset 8 pass,
// while 8 bytes at offset 12 end at 20 and fail. A null kernel array is accepted only with a count
// of 0.
bool tableIsSound(const ModuleTable* table)
{
    if (table == nullptr || table->version != kModuleTableVersion || (table->kernelCount != 0 && !table->kernels))
        return false;
    for (unsigned k = 0; k < table->kernelCount; ++k) {
        const ModuleKernel& kernel = table->kernels[k];
        if (kernel.name == nullptr || kernel.thunk == nullptr || kernel.parameterBytes > kParameterBytes ||
            (kernel.parameterCount != 0 && kernel.parameters == nullptr))
            return false;
        for (unsigned p = 0; p < kernel.parameterCount; ++p) {
            const ModuleParameter& parameter = kernel.parameters[p];
            if (parameter.size == 0 || parameter.offset + parameter.size > kernel.parameterBytes)
                return false;
        }
    }
    return true;
}

// Drops a module's functions from the handle map and closes the library.
void unload(Modules& m, std::unique_ptr<CUmod_st> module)
{
    // The caller holds the registry mutex. Only the function map is touched here, never the live
    // map, so callers can run this while iterating over live and must remove the emptied entry
    // themselves.
    for (auto& entry : module->functions)
        m.functions.erase(reinterpret_cast<CUfunction>(entry.second.get()));
    module->code.reset();
    if (module->library != nullptr)
        ::dlclose(module->library);
}

// The enclosing function of a function-local static: "_ZZ" <length> <name> "E...".
bool localStaticOwner(const char* symbol, std::string& owner)
{
    if (std::strncmp(symbol, "_ZZ", 3) != 0)
        return false;
    const char* p = symbol + 3;
    std::size_t length = 0;
    while (*p >= '0' && *p <= '9' && length < 4096)
        length = length * 10 + static_cast<std::size_t>(*p++ - '0');
    if (length == 0 || std::strlen(p) < length + 1 || p[length] != 'E')
        return false;
    owner.assign(p, length);
    return true;
}

}  // namespace

// Expects a file that recogniseModuleFile has accepted, since the ELF identity is not checked
// again. Any unreadable or oversized table ends the search with what has been summed so far, and
// the load goes on.
std::map<std::string, std::size_t> staticSharedBytes(const char* fileName)
{
    std::map<std::string, std::size_t> bytes;
    const File file(fileName);
    Elf64_Ehdr header;
    if (!file.open() || !file.read(&header, sizeof header, 0) || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum == 0 || header.e_shnum > kMaxSections)
        return bytes;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!file.read(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
        return bytes;
    for (const Elf64_Shdr& table : sections) {
        // For a symbol table, sh_link is the index of the section holding its names, so it must be
        // in range before it is used.
        if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(Elf64_Sym) || table.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& names = sections[table.sh_link];
        const std::size_t count = table.sh_size / sizeof(Elf64_Sym);
        if (names.sh_size > (std::size_t(64) << 20) || count > (std::size_t(1) << 22))
            return bytes;
        // The extra zero byte ends the last name even when the file's table does not, which keeps
        // the string functions inside the buffer.
        std::vector<char> text(names.sh_size + 1, '\0');
        std::vector<Elf64_Sym> symbols(count);
        if (!file.read(text.data(), names.sh_size, names.sh_offset) ||
            !file.read(symbols.data(), count * sizeof(Elf64_Sym), table.sh_offset))
            return bytes;
        std::string owner;
        for (const Elf64_Sym& symbol : symbols) {
            // Only thread-local symbols defined in this file count. Sizes add up per owner: two
            // variables of 256 and 64 bytes in one kernel give 320.
            if (ELF64_ST_TYPE(symbol.st_info) == STT_TLS && symbol.st_shndx != SHN_UNDEF &&
                symbol.st_name < names.sh_size && localStaticOwner(text.data() + symbol.st_name, owner))
                bytes[owner] += symbol.st_size;
        }
    }
    return bytes;
}

CUresult recogniseModuleFile(const char* fileName)
{
    const File file(fileName);
    if (!file.open())
        return CUDA_ERROR_FILE_NOT_FOUND;
    Elf64_Ehdr header;
    // The identity and entry size are checked before any offset from the header is followed,
    // because the structures read below are laid out for 64-bit little-endian files.
    if (!file.read(&header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_type != ET_DYN || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum)
        return CUDA_ERROR_INVALID_IMAGE;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!file.read(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
        return CUDA_ERROR_INVALID_IMAGE;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > kMaxNameTable)
        return CUDA_ERROR_INVALID_IMAGE;
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!file.read(nameTable.data(), names.sh_size, names.sh_offset))
        return CUDA_ERROR_INVALID_IMAGE;
    const std::size_t magicBytes = std::strlen(ZELVAN_MODULE_MAGIC);
    // The first section with the module's name decides the answer; a later one is not tried if its
    // contents are wrong. PROGBITS is required because the magic must be present as bytes in the
    // file. The magic must also fit the 32-byte buffer.
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size ||
            std::strcmp(nameTable.data() + section.sh_name, ZELVAN_MODULE_SECTION) != 0)
            continue;
        char magic[32] = {};
        if (section.sh_size < magicBytes || section.sh_type != SHT_PROGBITS ||
            !file.read(magic, magicBytes, section.sh_offset) || std::memcmp(magic, ZELVAN_MODULE_MAGIC, magicBytes) != 0)
            return CUDA_ERROR_INVALID_IMAGE;
        // The machine is compared last, so that NO_BINARY_FOR_GPU is given only for a file already
        // known to be a module.
        return header.e_machine == kMachine ? CUDA_SUCCESS : CUDA_ERROR_NO_BINARY_FOR_GPU;
    }
    return CUDA_ERROR_INVALID_IMAGE;
}

// The handle serves only as a map key until it is found, so a stale or invented value gives null.
// A function whose context is no longer live gives null too.
FunctionState* findFunction(CUfunction function)
{
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto found = m.functions.find(function);
    if (found == m.functions.end() || !contextIsLive(found->second->context))
        return nullptr;
    return found->second;
}

void releaseContextModules(CUcontext context)
{
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    for (auto it = m.live.begin(); it != m.live.end();) {
        if (it->second->context == context) {
            unload(m, std::move(it->second));
            // erase returns the next valid iterator; the entry's pointer was already moved out and
            // is null at this point.
            it = m.live.erase(it);
        } else {
            ++it;
        }
    }
}

void releaseAllModules()
{
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    for (auto& entry : m.live)
        unload(m, std::move(entry.second));
    m.live.clear();
    m.functions.clear();
}

}  // namespace simdevice

using namespace simdevice;

extern "C" CUresult cuModuleLoad(CUmodule* module, const char* file_name)
{
    if (CUresult r = fault("cuModuleLoad")) return r;
    CUcontext context = nullptr;
    if (CUresult r = currentContextFor(&context)) return r;
    if (module == nullptr || file_name == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (CUresult r = recogniseModuleFile(file_name)) return r;
    auto record = std::make_unique<CUmod_st>();
    record->context = context;
    record->fileName = file_name;
    // A name without a slash would be searched on the library path.
    const std::string path = std::strchr(file_name, '/') != nullptr ? file_name : std::string("./") + file_name;
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a launch. RTLD_LOCAL
    // keeps a module's symbols out of the lookup of others, so two modules may define kernels of
    // the same name.
    record->library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (record->library == nullptr) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "zelvan simdevice: module %s: %s\n", file_name, why != nullptr ? why : "cannot be opened");
        return CUDA_ERROR_SHARED_OBJECT_INIT_FAILED;
    }
    using TableFunction = const ModuleTable* (*)();
    auto tableOf = reinterpret_cast<TableFunction>(::dlsym(record->library, "zelvan_module_table"));
    record->table = tableOf != nullptr ? tableOf() : nullptr;
    // The record has no destructor that closes the library, so a failure after dlopen must close
    // it by hand.
    if (!tableIsSound(record->table)) {
        ::dlclose(record->library);
        return CUDA_ERROR_INVALID_IMAGE;
    }
    record->staticShared = staticSharedBytes(file_name);
    record->code = std::make_unique<UserCode>(record->library);
    // The handle is taken before the record is moved into the map, since the move leaves the local
    // pointer null.
    CUmodule handle = record.get();
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.live.emplace(handle, std::move(record));
    *module = handle;
    return CUDA_SUCCESS;
}

// Needs no current context. It also ends every function handle obtained from the module, and a
// second unload of the same handle answers INVALID_HANDLE.
extern "C" CUresult cuModuleUnload(CUmodule module)
{
    if (CUresult r = fault("cuModuleUnload")) return r;
    if (!driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto found = m.live.find(module);
    if (found == m.live.end()) return CUDA_ERROR_INVALID_HANDLE;
    unload(m, std::move(found->second));
    m.live.erase(found);
    return CUDA_SUCCESS;
}

extern "C" CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name)
{
    if (CUresult r = fault("cuModuleGetFunction")) return r;
    CUcontext context = nullptr;
    if (CUresult r = currentContextFor(&context)) return r;
    if (function == nullptr || name == nullptr) return CUDA_ERROR_INVALID_VALUE;
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto found = m.live.find(module);
    if (found == m.live.end() || !contextIsLive(found->second->context)) return CUDA_ERROR_INVALID_HANDLE;
    CUmod_st& record = *found->second;
    // Asking for the same name again returns the same handle, so its parameters, block shape and
    // shared size are common to everyone who looked it up.
    auto known = record.functions.find(name);
    if (known != record.functions.end()) {
        *function = reinterpret_cast<CUfunction>(known->second.get());
        return CUDA_SUCCESS;
    }
    for (unsigned k = 0; k < record.table->kernelCount; ++k) {
        const ModuleKernel& kernel = record.table->kernels[k];
        if (std::strcmp(kernel.name, name) != 0)
            continue;
        auto state = std::make_unique<FunctionState>();
        // The function takes the module's context, which need not be the one current during the
        // lookup; the launch compares against it.
        state->context = record.context;
        state->moduleFile = record.fileName;
        state->kernel = &kernel;
        auto shared = record.staticShared.find(name);
        state->staticSharedBytes = shared != record.staticShared.end() ? shared->second : 0;
        CUfunction handle = reinterpret_cast<CUfunction>(state.get());
        // The raw pointer stays valid after the next line, because moving a unique_ptr does not
        // move the object it owns.
        m.functions.emplace(handle, state.get());
        record.functions.emplace(name, std::move(state));
        *function = handle;
        return CUDA_SUCCESS;
    }
    return CUDA_ERROR_NOT_FOUND;
}
