// The static shared memory of a kernel, as the compiler laid it out. A
// __shared__ variable is a thread-local static of its kernel, so the module's
// symbol table lists it as a thread-local object named after the kernel
// ("reduce(int const*, int*)::partial"); a kernel's static shared memory is the
// sum of those objects' sizes.

#include <cxxabi.h>
#include <cctype>
#include <cerrno>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "state.h"

namespace qvcuda {
namespace detail {
namespace {

// The kernel's unqualified name as written at a launch: "(ns::k<float>)" gives
// "k<float>".
std::string launchName(const char* expr)
{
    std::string s;
    for (const char* p = expr; *p; ++p)
        if (*p != ' ' && *p != '(' && *p != ')') s += *p;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<') ++depth;
        if (s[i] == '>') --depth;
        if (depth == 0 && s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':') start = i + 2;
    }
    return s.substr(start);
}

// Splits "ret k<float>(float*, int)::tile" into the function's signature
// ("ret k<float>(float*, int)") and its unqualified name ("k<float>", spaces
// removed). False when the text is not a static of a function.
bool functionOfStatic(std::string const& demangled, std::string* signature, std::string* name)
{
    size_t const close = demangled.rfind(")::");
    if (close == std::string::npos) return false;
    *signature = demangled.substr(0, close + 1);
    int depth = 0;
    size_t open = close + 1;
    while (open-- > 0) {
        if (demangled[open] == ')') ++depth;
        if (demangled[open] == '(' && --depth == 0) break;
    }
    if (open == std::string::npos || open == 0) return false;
    size_t end = open, begin = open;
    if (demangled[begin - 1] == '>') {
        int angle = 0;
        while (begin-- > 0) {
            if (demangled[begin] == '>') ++angle;
            if (demangled[begin] == '<' && --angle == 0) break;
        }
        if (begin == std::string::npos) return false;
    }
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(demangled[begin - 1])) ||
                         demangled[begin - 1] == '_'))
        --begin;
    name->clear();
    for (size_t i = begin; i < end; ++i)
        if (demangled[i] != ' ') *name += demangled[i];
    return true;
}

// Thread-local statics of functions in one module: bytes by function signature
// and the functions' names.
struct ModuleStatics {
    bool read = false;  // the module's symbol table was found
    std::map<std::string, size_t> bytes;
    std::multimap<std::string, std::string> signatures;  // name -> signature
};

// The mapping of a module's file, given back when it goes out of scope.
struct FileMapping {
    void* base = MAP_FAILED;
    size_t size = 0;
    ~FileMapping()
    {
        if (base != MAP_FAILED) munmap(base, size);
    }
};

// Reads the thread-local statics of functions from the symbol table of the
// module file at `path`; false when the file could not be read whole for want
// of memory, descriptors or address space (a later launch tries again). May
// throw std::bad_alloc; out is then incomplete.
bool readSymbols(const char* path, ModuleStatics& out)
{
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != EMFILE && errno != ENFILE && errno != ENOMEM;
    struct stat st;
    FileMapping file;
    bool const stated = fstat(fd, &st) == 0;
    if (stated && size_t(st.st_size) >= sizeof(Elf64_Ehdr)) {
        file.size = size_t(st.st_size);
        file.base = mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);
    if (!stated) return false;
    if (file.size == 0) return true;            // too short for a module
    if (file.base == MAP_FAILED) return false;  // no room to map it
    size_t const size = file.size;
    const char* const base = static_cast<const char*>(file.base);
    auto const* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    auto inside = [&](uint64_t off, uint64_t len) { return off <= size && len <= size - off; };
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
        inside(eh->e_shoff, uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr))) {
        auto const* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
        for (unsigned i = 0; i < eh->e_shnum; ++i) {
            if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
            Elf64_Shdr const& strs = sh[sh[i].sh_link];
            if (!inside(sh[i].sh_offset, sh[i].sh_size) || !inside(strs.sh_offset, strs.sh_size)) continue;
            out.read = true;
            auto const* sym = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
            size_t const count = sh[i].sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < count; ++k) {
                if (ELF64_ST_TYPE(sym[k].st_info) != STT_TLS || sym[k].st_name >= strs.sh_size) continue;
                const char* const mangled = base + strs.sh_offset + sym[k].st_name;
                if (std::strncmp(mangled, "_ZZ", 3) != 0 ||
                    !std::memchr(mangled, 0, strs.sh_size - sym[k].st_name))
                    continue;
                int status = 0;
                std::unique_ptr<char, void (*)(void*)> const d(
                    abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
                if (status == -1) return false;  // no memory for the name
                std::string signature, name;
                if (status == 0 && functionOfStatic(d.get(), &signature, &name)) {
                    if (out.bytes.find(signature) == out.bytes.end())
                        out.signatures.emplace(name, signature);
                    out.bytes[signature] += sym[k].st_size;
                }
            }
        }
    }
    return true;
}

// The file of the loaded module that contains `address` (empty if none). The
// name is copied once the module list is left: the C library holds its lock
// of the list while it calls back, and an exception (no memory for the copy)
// thrown through it would leave the lock held.
std::string moduleFile(const void* address)
{
    struct Search {
        uintptr_t address;
        const char* file;  // the module's own, while it is loaded
    } search{reinterpret_cast<uintptr_t>(address), ""};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!holds(info, s->address)) return 0;
            s->file = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "/proc/self/exe";
            return 1;
        },
        &search);
    return search.file;
}

}  // namespace

bool holds(dl_phdr_info const* info, uintptr_t address)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        ElfW(Phdr) const& ph = info->dlpi_phdr[i];
        uintptr_t const start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && address >= start && address < start + ph.p_memsz) return true;
    }
    return false;
}

size_t staticSharedBytes(const void* module, const char* kernel, bool* known) noexcept
{
    // By launch site: the module address is the launcher's own code and the
    // kernel's name is the text of the launch in that module, so a site is
    // found again without allocating. Bytes and whether the module's symbols
    // were read. Cleared whenever a module was unloaded, since another may then
    // take its place.
    struct Known {
        std::map<std::pair<const void*, const char*>, std::pair<size_t, bool>> launches;
        std::map<std::string, ModuleStatics> modules;  // by file, each read whole
        unsigned long long unloads = 0;
    };
    // Never destroyed, as the rest of the runtime's state: a host thread may
    // launch while the process exits.
    alignas(Known) static unsigned char storage[sizeof(Known)];
    static Known* const known_ = new (storage) Known;
    auto& launches = known_->launches;
    auto& modules = known_->modules;
    auto& unloads = known_->unloads;
    unsigned long long now = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
                *static_cast<unsigned long long*>(data) = info->dlpi_subs;
            return 1;
        },
        &now);
    if (now != unloads) {
        launches.clear();
        modules.clear();
        unloads = now;
    }
    auto const site = std::make_pair(module, kernel);
    auto const found = launches.find(site);
    if (found != launches.end()) {
        *known = found->second.second;
        return found->second.first;
    }

    // A read that cannot be completed (for want of memory) leaves the size
    // unknown, so that the blocks run whole, and keeps nothing: a later launch
    // reads again.
    *known = false;
    try {
        std::string const file = moduleFile(module);
        auto loaded = modules.find(file);
        if (loaded == modules.end()) {
            ModuleStatics read;
            if (!file.empty() && !readSymbols(file.c_str(), read)) return 0;
            loaded = modules.emplace(file, std::move(read)).first;
        }
        ModuleStatics& statics = loaded->second;
        // Without template arguments at the launch, every instantiation of the
        // kernel may be the one launched: the largest counts. Arguments that
        // no instantiation has by their text (those of an enclosing template,
        // "k<T>") leave the kernel's shared memory unknown when some
        // instantiation has any.
        std::string const want = launchName(kernel);
        size_t const open = want.find('<');
        std::string const base = want.substr(0, open);
        size_t most = 0;
        bool exact = false, instantiated = false;
        for (auto const& fn : statics.signatures) {
            std::string const& name = fn.first;
            bool const instance = name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
                                  name[base.size()] == '<';
            exact = exact || name == want;
            instantiated = instantiated || instance;
            if (name == want || (open == std::string::npos && instance))
                most = std::max(most, statics.bytes[fn.second]);
        }
        bool const read = statics.read && (open == std::string::npos || exact || !instantiated);
        *known = read;
        try {
            launches.emplace(site, std::make_pair(most, read));
        } catch (...) {
            // Found again at the next launch.
        }
        return most;
    } catch (...) {
        *known = false;
        return 0;
    }
}

}  // namespace detail
}  // namespace qvcuda
