// A shared object that is not a module: loading it must not run this
// constructor, which leaves a file behind.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void leaveMark()
{
    if (const char* path = std::getenv("ZELVAN_TEST_FOREIGN_MARK")) {
        if (FILE* f = std::fopen(path, "w"))
            std::fclose(f);
    }
}

extern "C" const void* zelvan_module_table()
{
    return nullptr;
}
