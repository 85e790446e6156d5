// Calling forms and one-line descriptions of the toolbox's functions, for help.
#ifndef ZELVAN_SHELL_TOOLBOX_HELP_HXX
#define ZELVAN_SHELL_TOOLBOX_HELP_HXX

#include <utility>
#include <vector>

namespace zelvan {

const std::vector<std::pair<const char*, const char*>>& toolboxHelp();

}  // namespace zelvan

#endif
