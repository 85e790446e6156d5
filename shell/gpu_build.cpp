// %_gpuBuild: user CUDA sources to module files (see gpu_build.hxx).
#include "gpu_build.hxx"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "eval/interpreter.hxx"
#include "kernel_split/split.hxx"
#include "string.hxx"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the compiler
// runs with the shell's own environment.
extern char** environ;

namespace zelvan {

namespace {

std::string readSource(const std::string& path)
{
    // A directory opens and reads as nothing, which would be reported as a
    // source without kernels.
    struct stat info {};
    // A failing stat is not reported here: the open below fails as well and supplies the errno for
    // the message.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw BuildError{fillText(gettext("%s: cannot read the source file \"%s\": %s\n"),
                                  {"%_gpuBuild", path, std::strerror(EISDIR)})};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError{fillText(gettext("%s: cannot read the source file \"%s\": %s\n"),
                                       {"%_gpuBuild", path, std::strerror(errno)})};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw BuildError{fillText(gettext("%s: cannot read the source file \"%s\"\n"), {"%_gpuBuild", path})};
    return text.str();
}

// Takes the running hash and returns the next one, so calls can be chained over several strings.
// The multiplication wraps modulo 2^64, which unsigned arithmetic defines.
std::uint64_t fnv1a(std::uint64_t hash, const std::string& bytes)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // A separator, so that ("ab", "c") and ("a", "bc") differ.
    hash ^= 0xff;
    hash *= 1099511628211ull;
    return hash;
}

// Makes every missing directory of path with mode 0700.
void makeDirectories(const std::string& path)
{
    // Starting at 1 skips the leading slash. For "/a/b" the loop makes "/a", then finds no further
    // slash, makes "/a/b" and stops. EEXIST is accepted for anything of that name, even a plain
    // file, so the caller still has to check what is there.
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw BuildError{fillText(gettext("%s: cannot create the directory \"%s\": %s\n"),
                                      {"%_gpuBuild", part, std::strerror(errno)})};
        if (slash == std::string::npos) break;
    }
}

// The cache directory, made if needed; it must be ours and writable by us
// only, since the shell loads code from it.
std::string cacheDirectory(const BuildSettings& settings)
{
    std::string dir = settings.cacheDir;
    // In /tmp, the directory above the cache is one anybody could have made:
    // whoever owns it could swap the cache for theirs after the check.
    std::string shared;
    // An explicit cacheDir wins, then XDG_CACHE_HOME, then HOME; relative values of the two
    // variables are ignored. Only the /tmp fallback sets shared: for user 1000 it is
    // "/tmp/zelvan-1000" and the cache is its "kernels" subdirectory.
    if (dir.empty()) {
        const char* xdg = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        if (xdg != nullptr && xdg[0] == '/')
            dir = std::string(xdg) + "/zelvan/kernels";
        else if (home != nullptr && home[0] == '/')
            dir = std::string(home) + "/.cache/zelvan/kernels";
        else
            shared = "/tmp/zelvan-" + std::to_string(::geteuid());
        if (!shared.empty()) dir = shared + "/kernels";
    }
    makeDirectories(dir);
    // The parent is checked before the cache inside it. lstat does not follow a symbolic link, so
    // a link in either place fails the S_ISDIR test. The mask 022 rejects write permission for
    // group and others: 0755 passes, 0775 does not.
    for (const std::string& checked : {shared, dir}) {
        struct stat info {};
        if (!checked.empty() && (::lstat(checked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
                                 info.st_uid != ::geteuid() || (info.st_mode & 022) != 0))
            throw BuildError{fillText(gettext("%s: the module cache \"%s\" must be a directory of this user that no one "
                                      "else can write to\n"),
                              {"%_gpuBuild", checked})};
    }
    return dir;
}

// Turns the source's file name into the readable part of the module's name. "/x/my kernel.v2.cu"
// loses its directory and last extension and becomes "my_kernel_v2". A dot in first position is
// not taken for an extension, so ".cu" becomes "_cu". Different sources may get the same stem; the
// hash that buildModule appends tells them apart.
std::string stem(const std::string& path)
{
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    std::string safe;
    for (char c : base) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    // Keeps the name from being empty or starting with a dash: "-a" becomes "k-a".
    if (safe.empty() || safe[0] == '-') safe.insert(0, "k");
    // The cut leaves room for the dash, the 16 hash digits and the extension within usual file
    // name limits.
    return safe.substr(0, 64);
}

// Only puts the current directory in front; "..", "." and symbolic links stay as they are. When
// the current directory cannot be read, the path comes back unchanged.
std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr) return path;
    return std::string(here) + "/" + path;
}

// Expects a path with a slash in it, as absolute() normally gives. "/x/a.cu" yields "/x", and
// "/a.cu" yields "/" where plain cutting would leave an empty string.
std::string directoryOf(const std::string& absolutePath)
{
    const std::size_t slash = absolutePath.find_last_of('/');
    return slash == 0 ? "/" : absolutePath.substr(0, slash);
}

// A C string literal for #line.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char octal[8];
            // Always three octal digits, the longest an octal escape can be, so a digit that
            // follows is not drawn into it: a tab followed by "1" becomes \0111, which reads back
            // as the same two characters. Bytes from 0x80 up are copied as they are, which keeps
            // UTF-8 paths intact.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Comments blanked out (newlines kept); string and character literals kept.
std::string withoutComments(const std::string& source)
{
    // Works on a copy of the same length and overwrites characters in place, so each remaining
    // character keeps its offset and line.
    std::string out = source;
    enum { code, line, block, string, character } state = code;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
        case code:
            if (c == '/' && next == '/') { state = line; out[i] = out[i + 1] = ' '; ++i; }
            else if (c == '/' && next == '*') { state = block; out[i] = out[i + 1] = ' '; ++i; }
            else if (c == '"') state = string;
            else if (c == '\'') state = character;
            break;
        case line:
            if (c == '\n') state = code; else out[i] = ' ';
            break;
        case block:
            if (c == '*' && next == '/') { state = code; out[i] = out[i + 1] = ' '; ++i; }
            else if (c != '\n') out[i] = ' ';
            break;
        case string:
            if (c == '\\') ++i; else if (c == '"') state = code;
            break;
        case character:
            if (c == '\\') ++i; else if (c == '\'') state = code;
            break;
        }
    }
    return out;
}

// A build directory of its own for one build, removed on every way out of the scope, including
// exceptions. The destructor deletes only names handed out by file() and then calls rmdir, which
// fails on a directory that is not empty; so whatever is created inside must be named through
// file().
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& parent)
    {
        std::string pattern = parent + "/build-XXXXXX";
        // mkdtemp replaces the X characters in place and needs a writable, null-terminated buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            throw BuildError{fillText(gettext("%s: cannot create a build directory in \"%s\": %s\n"),
                                      {"%_gpuBuild", parent, std::strerror(errno)})};
        path_ = name.data();
    }
    ~TemporaryDirectory()
    {
        // Errors are ignored on purpose of the cleanup: a file may never have been written, or
        // store() may already have moved it into the cache.
        for (const std::string& file : files_) ::unlink((path_ + "/" + file).c_str());
        ::rmdir(path_.c_str());
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::string file(const std::string& name)
    {
        files_.push_back(name);
        return path_ + "/" + name;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Sole owner of one descriptor, with -1 for none. Copying is disabled because two owners would
// close the same number twice, and by then it could belong to another open file.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Runs argv[0] (searched on PATH when it has no slash) with these arguments,
// no shell involved; its standard output and error are collected.
int runProgram(const std::vector<std::string>& arguments, std::string& output)
{
    int ends[2];
    // O_CLOEXEC keeps both original pipe ends out of the child. The copies made by dup2 as
    // descriptors 1 and 2 do not carry the flag, so those stay open in the compiler.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw BuildError{fillText(gettext("%s: pipe: %s\n"), {"%_gpuBuild", std::strerror(errno)})};
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    std::vector<char*> argv;
    // The pointers refer to the strings in arguments, which outlive the spawn call. posix_spawnp
    // takes char* for historical reasons, hence the cast.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, so the message is made from
    // spawned.
    if (spawned != 0)
        throw BuildError{fillText(gettext("%s: cannot start the compiler \"%s\": %s\n"),
                                  {"%_gpuBuild", arguments[0], std::strerror(spawned)})};
    // The parent's write end has to be closed before reading: as long as it is open, read never
    // reports end of file and the loop would wait forever.
    writeEnd.reset();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0) {
            // Output is appended, so a caller that reuses a string for a second run must clear it
            // first. Reading to the end before waitpid matters too: a child with more output than
            // the pipe holds would block in write while the parent waited for its exit.
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its own code; death by a signal gives 128 plus the signal number, as
    // shells do, so signal 9 yields 137. Both kinds of failure are therefore nonzero for the
    // callers.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string wrapperSource(const std::string& sourcePath, const std::string& source,
                          const std::vector<std::string>& kernels)
{
    // The user's text is pasted in rather than included, and #line makes the compiler's messages
    // name the user's file and lines. The newline before the next #line puts that directive at the
    // start of a line even when the source does not end with one.
    std::string text = "#include \"simdevice/device_kernel.h\"\n#line 1 " + quoted(sourcePath) + "\n" + source;
    text += "\n#line 1 \"<zelvan kernel table>\"\n#include \"simdevice/module_table.h\"\nZELVAN_MODULE_BEGIN\n";
    for (const std::string& kernel : kernels) text += "ZELVAN_MODULE_KERNEL(" + kernel + ")\n";
    return text + "ZELVAN_MODULE_END\n";
}

// The unit to rewrite: the table's header and the split kernels' support
// code come first, so that the preprocessed text is complete.
std::string splitWrapperSource(const std::string& sourcePath, const std::string& source,
                               const std::vector<std::string>& kernels)
{
    std::string text = "#include \"simdevice/module_table.h\"\n#line 1 \"<zelvan split support>\"\n";
    text += kernel_split::supportCode();
    text += "\n#line 1 " + quoted(sourcePath) + "\n" + source;
    text += "\n#line 1 \"<zelvan kernel table>\"\nZELVAN_MODULE_BEGIN\n";
    for (const std::string& kernel : kernels) text += "ZELVAN_MODULE_KERNEL(" + kernel + ")\n";
    return text + "ZELVAN_MODULE_END\n";
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw BuildError{fillText(gettext("%s: cannot write \"%s\"\n"), {"%_gpuBuild", path})};
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A module file of the cache that can be used again: a PTX text that is not
// empty, or a shared object whose section table lies inside the file. A file
// cut short (a crash soon after it was stored) is built again.
bool storedWhole(const std::string& path, bool ptx)
{
    struct stat info {};
    // stat follows links, and whatever is not a regular file with content counts as not stored,
    // which makes buildModule compile again.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    if (ptx) return true;
    Elf64_Ehdr header{};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    // The section table usually stands near the end of a shared object, so its end shows whether
    // the tail is there. With e_shoff 20000 and 30 entries of 64 bytes, end is 21920, and a file
    // of 21000 bytes is refused. The 64-bit conversion comes before the multiplication.
    const std::uint64_t end = header.e_shoff + std::uint64_t(header.e_shnum) * header.e_shentsize;
    return header.e_shoff != 0 && end <= static_cast<std::uint64_t>(info.st_size);
}

// Publishes a finished module under its cache name. The rename replaces an older file in one step,
// so another session sees either the old module or the complete new one. It has to run while the
// TemporaryDirectory still exists, since that deletes the output file.
BuildResult store(const std::string& output, BuildResult& result)
{
    if (::rename(output.c_str(), result.moduleFile.c_str()) != 0)
        throw BuildError{fillText(gettext("%s: cannot store the module \"%s\": %s\n"),
                                  {"%_gpuBuild", result.moduleFile, std::strerror(errno)})};
    result.rebuilt = true;
    return result;
}

// Preprocesses the source with the options of the build, rewrites its
// kernels with barriers and compiles that; false (nothing reported) when
// no kernel was rewritten or the rewritten unit does not build.
bool buildSplit(TemporaryDirectory& work, const std::vector<std::string>& compile, const std::string& sourcePath,
                const std::string& source, const std::vector<std::string>& kernels, const std::string& output,
                const BuildSettings& settings, BuildResult& result)
{
    // A cheap text search that saves the extra preprocessor run for sources without barriers. A
    // mention in a comment also matches; then splitKernels decides.
    if (source.find("__syncthreads") == std::string::npos) return false;
    const std::string wrapper = work.file("split.cpp");
    const std::string preprocessed = work.file("split.ii");
    writeFile(wrapper, splitWrapperSource(sourcePath, source, kernels));
    std::vector<std::string> argv = compile;
    // compile already holds the include paths and the user's options, so macros expand here as
    // they would in the plain build.
    argv.insert(argv.end(), {"-E", "-x", "c++", wrapper, "-o", preprocessed});
    std::string log;
    if (runProgram(argv, log) != 0) return false;
    const kernel_split::Outcome split = kernel_split::splitKernels(readFile(preprocessed), kernels);
    // An empty list means that no kernel was rewritten, and the caller goes on to the plain build.
    if (split.split.empty()) return false;
    const std::string rewritten = work.file("split_module.ii");
    writeFile(rewritten, split.text);
    argv = compile;
    // The text is already preprocessed, and c++-cpp-output stops the compiler from doing it again.
    // "-x none" ends the forced language before the linker's arguments. The library comes after
    // the input because linkers resolve symbols from left to right.
    argv.insert(argv.end(), {"-x", "c++-cpp-output", rewritten, "-x", "none", "-o", output, "-L",
                             settings.libraryDir, "-Wl,-rpath," + settings.libraryDir, "-lzelvan_simdevice"});
    log.clear();
    if (runProgram(argv, log) != 0) return false;
    // result is touched only once the compile has succeeded. After a failed attempt the plain
    // build therefore starts without leftover messages, and it writes to the same output path.
    result.log = log;
    result.blockKernels = split.split;
    return true;
}

}  // namespace

// The choice between the CUDA compiler and the simulated device is fixed when the shell itself is
// compiled. Each branch sets just the fields its kind of build uses.
BuildSettings defaultBuildSettings()
{
    BuildSettings settings;
#ifdef ZELVAN_BUILD_NVCC
    settings.cuda = true;
    settings.compiler = ZELVAN_BUILD_NVCC;
    settings.architecture = ZELVAN_BUILD_CUDA_ARCH;
#else
    settings.compiler = ZELVAN_BUILD_CXX;
    settings.kernelInclude = ZELVAN_BUILD_KERNEL_INCLUDE;
    settings.libraryDir = ZELVAN_BUILD_LIBRARY_DIR;
#endif
    return settings;
}

// Finds kernels by pattern, not by parsing: __global__ must directly follow extern "C", with any
// white space, even line breaks, between the words. Comments are blanked first so that a disabled
// kernel is not listed.
std::vector<std::string> kernelNames(const std::string& source)
{
    static const std::regex declaration(R"(extern\s+"C"\s+__global__\s+void\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    const std::string code = withoutComments(source);
    std::vector<std::string> names;
    for (std::sregex_iterator it(code.begin(), code.end(), declaration), end; it != end; ++it) {
        const std::string name = (*it)[1];
        bool seen = false;
        // A prototype and its definition both match but must yield one name, since every name
        // becomes an entry of the module table. The order of first appearance is kept.
        for (const std::string& n : names) seen = seen || n == name;
        if (!seen) names.push_back(name);
    }
    return names;
}

// Splits at white space only; quotes have no special meaning. "-DA=1  -O3" gives two arguments,
// and an argument containing a blank cannot be expressed.
std::vector<std::string> splitOptions(const std::string& options)
{
    std::vector<std::string> pieces;
    std::istringstream in(options);
    for (std::string piece; in >> piece;) pieces.push_back(piece);
    return pieces;
}

BuildResult buildModule(const std::string& sourceFile, const std::string& options, const BuildSettings& settings)
{
    const std::string source = readSource(sourceFile);
    const std::string sourcePath = absolute(sourceFile);
    const std::vector<std::string> kernels = kernelNames(source);
    // The simulated build needs the names for its module table. The CUDA build passes the source
    // to the compiler directly and does not use them.
    if (!settings.cuda && kernels.empty())
        throw BuildError{fillText(gettext("%s: no %s function in \"%s\"\n"),
                                  {"%_gpuBuild", "extern \"C\" __global__", sourceFile})};

    std::uint64_t hash = 14695981039346656037ull;
    const bool splitting = !settings.cuda && settings.splitBarriers;
    // The splitter's version is part of the cache key, so modules made with another version are
    // not reused: version 3 would give "sim-split3".
    const std::string variant =
        settings.cuda ? "ptx" : splitting ? "sim-split" + std::to_string(kernel_split::kVersion) : "sim";
    // Whatever changes the compile command or the generated unit belongs in this list, otherwise a
    // stale module would be found in the cache. The path counts because it goes into the #line
    // directive and the include directory.
    for (const std::string& part : {source, options, settings.compiler, settings.kernelInclude, settings.architecture,
                                    variant, sourcePath})
        hash = fnv1a(hash, part);
    // Sixteen hexadecimal digits and the terminating null; the zero padding keeps the length
    // constant.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    const std::string dir = cacheDirectory(settings);
    BuildResult result;
    result.moduleFile = dir + "/" + stem(sourceFile) + "-" + digits + (settings.cuda ? ".ptx" : ".so");
    // A cache hit ends here without running the compiler, so there is no compiler output to
    // return.
    if (storedWhole(result.moduleFile, settings.cuda)) return result;

    // Placed inside the cache directory so that the final rename stays within one file system;
    // across two it would fail.
    TemporaryDirectory work(dir);
    const std::string output = work.file(settings.cuda ? "module.ptx" : "module.so");
    std::vector<std::string> argv{settings.compiler};
    const std::vector<std::string> extra = splitOptions(options);
    if (settings.cuda) {
        argv.insert(argv.end(), {"-ptx", "-arch=compute_" + settings.architecture});
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"-x", "cu", sourcePath, "-o", output});
    } else {
        const std::string wrapper = work.file("module.cpp");
        writeFile(wrapper, wrapperSource(sourcePath, source, kernels));
        // Hidden symbols without interposition let the compiler inline each
        // kernel into its unpacker; only the table is exported.
        argv.insert(argv.end(), {"-std=c++17", "-O2", "-fPIC", "-shared", "-pthread", "-fvisibility=hidden",
                                 "-fno-semantic-interposition", "-I", settings.kernelInclude, "-iquote",
                                 directoryOf(sourcePath)});
        // Placed after the defaults so that the user can override them: of "-O2 -O0" the compiler
        // takes the last.
        argv.insert(argv.end(), extra.begin(), extra.end());
        // buildSplit gets argv before any input file is added, because it appends its own. When it
        // returns false, the same argv continues with the plain wrapper.
        if (splitting && buildSplit(work, argv, sourcePath, source, kernels, output, settings, result))
            return store(output, result);
        argv.insert(argv.end(), {"-x", "c++", wrapper, "-x", "none", "-o", output, "-L", settings.libraryDir,
                                 "-Wl,-rpath," + settings.libraryDir, "-lzelvan_simdevice"});
    }
    const int status = runProgram(argv, result.log);
    // The throw leaves before store(), so a failed compile puts nothing in the cache, and work
    // removes any partial output. The compiler's messages travel in the error text.
    if (status != 0)
        throw BuildError{fillText(gettext("%s: compilation of \"%s\" failed:\n"),
                                  {"%_gpuBuild", sourceFile}) + result.log};
    return store(output, result);
}

void registerGpuBuild(Interpreter& interp)
{
    interp.addBuiltin(
        "%_gpuBuild",
        [](Interpreter&, types::typed_list& in, int nout, types::typed_list& out) {
            if (in.empty() || in.size() > 2) throw ShellError(fillText(gettext("%s: one or two arguments expected"),
                                                                       {"%_gpuBuild"}));
            for (types::InternalType* value : in) {
                // isString is tested first, since the cast to String is valid only for a string
                // value; the size test then ensures that get(0) refers to the one element.
                if (!value->isString() || static_cast<types::String*>(value)->getSize() != 1)
                    throw ShellError(fillText(gettext("%s: scalar string arguments expected"), {"%_gpuBuild"}));
            }
            const std::string source = orvane::toUtf8(static_cast<types::String*>(in[0])->get(0));
            const std::string options =
                in.size() == 2 ? orvane::toUtf8(static_cast<types::String*>(in[1])->get(0)) : std::string();
            BuildResult built;
            try {
                built = buildModule(source, options, defaultBuildSettings());
            } catch (const BuildError& e) {
                // The build code reports BuildError, while scripts handle interpreter errors, so
                // the message is passed on as a ShellError.
                throw ShellError(e.message);
            }
            // A column of two strings. The second is "Cuda" for simulated modules too, so callers
            // cannot tell the kinds apart by it; the file's extension, .ptx or .so, does.
            auto* pair = new types::String(2, 1);
            pair->set(0, built.moduleFile.c_str());
            pair->set(1, "Cuda");
            out.push_back(pair);
            // The compiler's output is added only when the caller asks for a second result.
            if (nout >= 2) out.push_back(new types::String(built.log.c_str()));
        },
        "%_gpuBuild(file [, options]): the compile step gpuBuild hands its call to ([module file; \"Cuda\"], "
        "then the compiler's output)");
}

}  // namespace zelvan
