#include "localization.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#ifndef ZELVAN_LOCALEDIR
#define ZELVAN_LOCALEDIR "/usr/local/share/locale"
#endif

namespace orvane {

const char* localeDirectory()
{
    return ZELVAN_LOCALEDIR;
}

void initLocalization()
{
    // Only what message translation needs: the language of the messages and
    // the character set. LC_NUMERIC stays "C", so that no number is ever read
    // or written with a decimal comma.
    std::setlocale(LC_CTYPE, "");
    const char* messages = std::setlocale(LC_MESSAGES, "");
    // gettext ignores LANGUAGE under the "C" locale; a user who sets it asks
    // for a translation, which the C.UTF-8 locale (texts otherwise those of
    // "C") lets through.
    const char* language = std::getenv("LANGUAGE");
    if (language != nullptr && *language != '\0' &&
        (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    bindtextdomain("zelvan", localeDirectory());
    bind_textdomain_codeset("zelvan", "UTF-8");
    textdomain("zelvan");
}

}  // namespace orvane
