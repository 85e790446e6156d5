/*
 * Finds the toolbox libraries on disk, opens them and keeps their entry functions, through which
 * functions are later asked for by name. The directory list sets the search order, and load() must
 * run before resolve(), which has no entries to call until then.
 */
#include "modules.hxx"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "orvane_host.hxx"
#include "text/fill_text.hxx"

namespace zelvan {

namespace {

struct Known {
    const char* file;
    const char* entry;
};
const Known kModules[] = {{"libgpu_gateway.so", "libzelvan"}, {"libgpu_feature_gateway.so", "libgpu_c"}};

}  // namespace

// RTLD_GLOBAL makes a module's symbols, and those of the libraries it brings in, visible to later
// lookups through RTLD_DEFAULT, such as the one main makes after loading.
void ModuleSet::load(const std::vector<std::string>& dirs) {
    for (const Known& m : kModules) {
        for (const std::string& dir : dirs) {
            std::string path = dir + "/" + m.file;
            if (access(path.c_str(), R_OK) != 0) continue;
            // A module that is there but cannot be used says why, once.
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (!handle) {
                const char* why = dlerror();
                std::cerr << fillText(gettext("zelvan: cannot load %s: %s"),
                                      {path, why ? why : gettext("unknown error")}) << "\n";
                continue;
            }
            if (auto entry = reinterpret_cast<Entry>(dlsym(handle, m.entry))) {
                entries_.push_back(entry);
                // The first directory with a usable copy wins; a failed one leaves the search
                // going.
                break;
            }
            std::cerr << fillText(gettext("zelvan: %s has no entry %s"), {path, m.entry}) << "\n";
        }
    }
}

bool ModuleSet::resolve(const std::string& name) const {
    std::wstring w = orvane::toWide(name);
    for (Entry e : entries_) e(w.c_str());
    // The entries' own results are not read, so true does not mean that name was registered.
    return !entries_.empty();
}

std::vector<std::string> moduleDirectories() {
    std::vector<std::string> dirs;
    if (const char* env = std::getenv("ZELVAN_LIB_DIR"))
        if (*env) dirs.push_back(env);
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminator, so the string is built from the returned length.
    if (n > 0) {
        std::string exe(buf, static_cast<size_t>(n));
        size_t slash = exe.find_last_of('/');
        if (slash != std::string::npos) dirs.push_back(exe.substr(0, slash) + "/../lib");
    }
    return dirs;
}

}  // namespace zelvan
