/* Message translation with GNU gettext, domain "zelvan". */
#ifndef ZELVAN_HOST_LOCALIZATION_H
#define ZELVAN_HOST_LOCALIZATION_H

#include <libintl.h>

/* Marks a text for the message catalogue where it is translated later. */
#ifndef gettext_noop
#define gettext_noop(text) (text)
#endif

#ifdef __cplusplus
namespace orvane {
/* Message language and character set from the environment (LC_MESSAGES,
   LC_CTYPE; numbers keep the "C" locale), then binds the "zelvan" domain to the
   installed locale directory and makes it the default domain. */
void initLocalization();
/* The directory the domain is bound to: share/locale beside the library's
   lib/ directory when it exists (the build tree), else the configured
   installation directory. */
const char* localeDirectory();
}  // namespace orvane
#endif

#endif
