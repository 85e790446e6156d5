#include "localization.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef ZELVAN_LOCALEDIR
#define ZELVAN_LOCALEDIR "/usr/local/share/locale"
#endif

namespace orvane {

namespace {

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// <directory of this library>/../share/locale, where the build (and an
// install that keeps lib/ and share/ side by side) puts the catalogues.
std::string besideTheLibrary()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&localeDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string library = info.dli_fname;
    const size_t slash = library.find_last_of('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    const std::string candidate = library.substr(0, slash) + "/../share/locale";
    return isDirectory(candidate) ? candidate : std::string();
}

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

const char* localeDirectory()
{
    static const std::string directory = [] {
        const std::string beside = besideTheLibrary();
        return beside.empty() ? std::string(ZELVAN_LOCALEDIR) : beside;
    }();
    return directory.c_str();
}

void initLocalization()
{
    // Only what message translation needs: the language of the messages and
    // the character set. LC_NUMERIC stays "C", so that no number is ever read
    // or written with a decimal comma.
    std::setlocale(LC_CTYPE, "");
    const char* messages = std::setlocale(LC_MESSAGES, "");
    // gettext ignores LANGUAGE under the "C" locale. When no locale is set at
    // all (no LC_ALL, LC_MESSAGES or LANG) a user who sets LANGUAGE asks for
    // a translation, which the C.UTF-8 locale (texts otherwise those of "C")
    // lets through; an explicit LC_ALL=C keeps the texts as they stand.
    const char* language = std::getenv("LANGUAGE");
    if (language != nullptr && *language != '\0' && !isSet("LC_ALL") && !isSet("LC_MESSAGES") && !isSet("LANG") &&
        (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    bindtextdomain("zelvan", localeDirectory());
    bind_textdomain_codeset("zelvan", "UTF-8");
    textdomain("zelvan");
}

}  // namespace orvane
