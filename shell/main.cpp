// zelvan [--test] [file] | --version
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "builtins/builtins.hxx"
#include "eval/display.hxx"
#include "eval/interpreter.hxx"
#include "gpu_build.hxx"
#include "gpu_operators.hxx"
#include "modules.hxx"
#include "orvane_host.hxx"
#include "repl.hxx"

#ifndef ZELVAN_VERSION
#define ZELVAN_VERSION "0.0.0"
#endif

namespace {

using zelvan::Interpreter;
using zelvan::ShellError;

// The simulated device's entry that ends a launch running too long; absent
// on a real device, whose kernels cannot be stopped from the host.
using DeviceInterrupt = void (*)();
std::atomic<DeviceInterrupt> deviceInterrupt{nullptr};

void onInterrupt(int) {
    zelvan::g_interruptRequested = true;
    if (DeviceInterrupt interrupt = deviceInterrupt.load(std::memory_order_relaxed)) interrupt();
}

// Looked up once the toolbox modules, which bring the device library, are loaded.
void findDeviceInterrupt() {
    deviceInterrupt = reinterpret_cast<DeviceInterrupt>(dlsym(RTLD_DEFAULT, "zelvan_simdevice_interrupt_launch"));
}

void installInterruptHandler() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the line editor returns on Ctrl-C
    sigaction(SIGINT, &sa, nullptr);
}

std::string located(const ShellError& e) {
    std::string m = e.what();
    if (!m.empty() && m.back() == '\n') m.pop_back();
    if (!e.located()) return m;
    const std::string where =
        e.column() > 0
            ? zelvan::fillText(gettext("line %d, column %d of %s"),
                               {std::to_string(e.line()), std::to_string(e.column()), e.file()})
            : zelvan::fillText(gettext("line %d of %s"), {std::to_string(e.line()), e.file()});
    if (e.function().empty()) return m + "\n" + zelvan::fillText(gettext("at %s"), {where});
    m += "\n" + zelvan::fillText(gettext("in %s at %s"), {e.function(), where});
    for (const std::string& site : e.callSites()) m += zelvan::fillText(gettext(", called from %s"), {site});
    return m;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int runScript(Interpreter& interp, const std::string& path, bool test) {
    // A directory opens as a stream that reads nothing: it would run as an
    // empty script and report success.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::cerr << zelvan::fillText(gettext("Cannot run \"%s\": it is a directory"), {path}) << "\n";
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << zelvan::fillText(gettext("zelvan: cannot open %s"), 0, path) << "\n";
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    interp.setTestMode(test);
    int code = 0;
    try {
        interp.run(ss.str(), baseName(path));
    } catch (const ShellError& e) {
        Interpreter::recordError(e);
        std::cout.flush();
        if (test) {
            interp.countFailure();
            std::cout << zelvan::fillText(gettext("FAILED: %s"), {located(e)}) << "\n";
        } else {
            std::cerr << located(e) << "\n";
        }
        code = 1;
    } catch (const zelvan::Interrupt& e) {
        std::cout.flush();
        std::cerr << gettext(e.what()) << "\n";
        if (test) interp.countFailure();
        code = 1;
    } catch (const zelvan::ExitRequest& e) {
        std::cout.flush();
        if (!test) return e.status;
        code = e.status;
    }
    if (test) {
        std::cout << zelvan::fillText(gettext("%d passed, %d failed"),
                                      {std::to_string(interp.testsPassed()), std::to_string(interp.testsFailed())})
                  << std::endl;
        return code != 0 ? code : interp.testsFailed() == 0 ? 0 : 1;
    }
    return code;
}

// OpenBLAS reads its settings when it loads, before main. By default its
// idle threads spin for about 0.1 s (2^28 cycles) after every call and after
// start-up, all of them, which takes the cores from interpreter code and from
// the device's workers. Bounded to about 2^17 cycles (some 50 us, like the
// device's own helpers) by starting again with the setting in place, unless
// the user chose one.
void settleBlasThreads(char** argv) {
    if (std::getenv("OPENBLAS_THREAD_TIMEOUT") != nullptr) return;
    setenv("OPENBLAS_THREAD_TIMEOUT", "17", 1);
    execv("/proc/self/exe", argv);  // on failure, carry on with spinning threads
}

// The start through /proc/self/exe names the process "exe" (ps, top, pgrep):
// give it the name it was started by.
void nameProcess(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') return;
    const char* slash = std::strrchr(argv0, '/');
    prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : argv0, 0, 0, 0);
}

// Output that could not all be written (a full disk, say) makes a run that
// would have succeeded fail: its results are incomplete.
int checkOutputWritten(int code) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && std::cout.good()) return code;
    if (!flushed && errno != 0)
        std::cerr << zelvan::fillText(gettext("zelvan: write error on standard output: %s"), {std::strerror(errno)})
                  << "\n";
    else
        std::cerr << gettext("zelvan: write error on standard output") << "\n";
    return code != 0 ? code : 1;
}

}  // namespace

int main(int argc, char** argv) {
    settleBlasThreads(argv);
    nameProcess(argv[0]);
    orvane::initLocalization();  // before the options, whose messages are translated too
    bool test = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--version") {
            std::cout << "zelvan " << ZELVAN_VERSION << "\n";
            return 0;
        }
        if (a == "--test") {
            test = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << zelvan::fillText(gettext("usage: %s\n"), {"zelvan [--test] [file] | --version"});
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && file.empty()) {
            std::cerr << zelvan::fillText(gettext("zelvan: unknown option %s"), {a}) << "\n"
                      << zelvan::fillText(gettext("usage: %s\n"), {"zelvan [--test] [file] | --version"});
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            std::cerr << zelvan::fillText(gettext("usage: %s\n"), {"zelvan [--test] [file] | --version"});
            return 2;
        }
    }
    if (test && file.empty()) {
        std::cerr << zelvan::fillText(gettext("zelvan: %s needs a file\n"), {"--test"});
        return 2;
    }
    installInterruptHandler();
    int code = 0;
    {
        Interpreter interp;
        zelvan::registerBuiltins(interp);
        zelvan::registerGpuBuild(interp);
        zelvan::ModuleSet modules;
        modules.load(zelvan::moduleDirectories());
        findDeviceInterrupt();
        interp.setModuleResolver([&modules](const std::string& name) { return modules.resolve(name); });
        Overload::setResolver([&interp](const std::wstring& name) -> types::Callable* {
            return interp.findFunction(orvane::toUtf8(name));
        });
        zelvan::GpuOperators gpuOperators(interp);
        zelvan::followTerminalWidth(!test);
        if (file.empty() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
            std::cout << zelvan::fillText(gettext("zelvan %s: \"help\" lists the functions, \"help name\" describes one; "
                                                  "Ctrl-D leaves."),
                                          0, ZELVAN_VERSION)
                      << "\n";
        code = file.empty() ? zelvan::runInteractive(interp) : runScript(interp, file, test);
        Overload::setResolver(nullptr);
    }
    return checkOutputWritten(code);
}
