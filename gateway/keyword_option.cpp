#include "keyword_option.hxx"

#include <string>

#include "charEncoding.h"
#include "checks.hxx"
#include "localization.h"
#include "string.hxx"

int keywordOption(types::InternalType* value, const KeywordCode* table, std::size_t rows, const char* name,
                  int position)
{
    if (!value->isString()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: String expected.\n"), name, position);
    }
    types::String* text = static_cast<types::String*>(value);
    if (text->getSize() != 1) {
        throw formatMessage(gettext("%s: Wrong size for input argument #%d: Scalar string expected.\n"), name,
                            position);
    }
    const std::wstring& keyword = text->get(0);
    for (std::size_t row = 0; row < rows; ++row) {
        if (keyword == table[row].keyword) {
            return table[row].code;
        }
    }
    // The keyword goes into the message as UTF-8: a wide conversion through
    // the C library would fail for any non-ASCII keyword outside a UTF-8 locale.
    std::string format = gettext("%s: Wrong value for input argument #%d: '%ls' not expected.\n");
    const std::size_t wide = format.find("%ls");
    if (wide != std::string::npos) {
        format.replace(wide, 3, "%s");
    }
    throw formatMessage(format.c_str(), name, position, orvane::toUtf8(keyword).c_str());
}
