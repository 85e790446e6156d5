// printf-style formatting with '.' as the decimal separator whatever the
// process locale says: the toolbox's messages and reports (orvaneprint,
// Orvaneerror) are formatted inside such a scope. Only LC_NUMERIC changes,
// on this thread; LC_CTYPE (for %ls) stays the process's.
#ifndef ZELVAN_HOST_C_NUMERIC_HXX
#define ZELVAN_HOST_C_NUMERIC_HXX

#include <clocale>
#include <locale.h>

namespace orvane {

class CNumericScope {
public:
    CNumericScope()
    {
        // Nothing to do where numbers already use '.' (the shell never sets
        // LC_NUMERIC): no locale object is made then.
        const char* point = std::localeconv()->decimal_point;
        if (point != nullptr && point[0] == '.' && point[1] == '\0') {
            return;
        }
        locale_t current = duplocale(uselocale(static_cast<locale_t>(0)));
        if (current != static_cast<locale_t>(0)) {
            m_locale = newlocale(LC_NUMERIC_MASK, "C", current);
            if (m_locale == static_cast<locale_t>(0)) {
                freelocale(current);
            } else {
                m_previous = uselocale(m_locale);
            }
        }
    }
    ~CNumericScope()
    {
        if (m_locale != static_cast<locale_t>(0)) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t m_locale = static_cast<locale_t>(0);
    locale_t m_previous = static_cast<locale_t>(0);
};

}  // namespace orvane

#endif
