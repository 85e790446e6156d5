// Loading of the toolbox modules: shared objects with a module entry that
// registers a function when asked for its name.
#ifndef ZELVAN_SHELL_MODULES_HXX
#define ZELVAN_SHELL_MODULES_HXX

#include <string>
#include <vector>

namespace zelvan {

class ModuleSet {
public:
    // Loads each known module found in the directories; missing ones are skipped.
    void load(const std::vector<std::string>& dirs);
    // Asks every entry to register name; true when any module is loaded.
    bool resolve(const std::string& name) const;
    size_t size() const { return entries_.size(); }

private:
    using Entry = int (*)(const wchar_t*);
    // Modules stay loaded for the life of the process: values they created
    // may live until the very end, and their code must outlive them.
    std::vector<Entry> entries_;
};

// Where the modules are looked for: $ZELVAN_LIB_DIR, then <exe dir>/../lib.
std::vector<std::string> moduleDirectories();

}  // namespace zelvan

#endif
