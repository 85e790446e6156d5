// Filling a translated message: its placeholders get their values after the
// translation, so that each message is one entry of the catalogue whatever
// the word order of the language.
#ifndef ZELVAN_SHELL_TEXT_FILL_TEXT_HXX
#define ZELVAN_SHELL_TEXT_FILL_TEXT_HXX

#include <libintl.h>

#include <initializer_list>
#include <string>

// Marks a text for the catalogue where it is translated later, at display.
#ifndef gettext_noop
#define gettext_noop(text) (text)
#endif

namespace zelvan {

// A translated text with its "%d" replaced by number and its "%s" by text.
std::string fillText(const std::string& format, int number, const std::string& text);
// A translated text with each "%d" or "%s" replaced by the next value.
std::string fillText(const std::string& format, std::initializer_list<std::string> values);

}  // namespace zelvan

#endif
