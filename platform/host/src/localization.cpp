#include "localization.h"

#include <clocale>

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
    std::setlocale(LC_ALL, "");
    bindtextdomain("zelvan", localeDirectory());
    bind_textdomain_codeset("zelvan", "UTF-8");
    textdomain("zelvan");
}

}  // namespace orvane
