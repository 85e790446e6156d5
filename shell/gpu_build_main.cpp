// zelvan-gpu-build source [options]: the compile step of %_gpuBuild on its
// own, without a device. Prints the module file; the compiler's messages and
// exit status 1 on failure.
#include <iostream>
#include <string>

#include "gpu_build.hxx"
#include "text/fill_text.hxx"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << zelvan::fillText(gettext("usage: %s\n"), {"zelvan-gpu-build source [options]"});
        return 2;
    }
    try {
        const zelvan::BuildResult built =
            zelvan::buildModule(argv[1], argc == 3 ? argv[2] : "", zelvan::defaultBuildSettings());
        std::cerr << built.log;
        std::cout << built.moduleFile << "\n";
        return 0;
    } catch (const zelvan::BuildError& e) {
        std::cerr << e.message;
        return 1;
    }
}
