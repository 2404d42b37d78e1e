/*
 * Tells apart typed names that would point outside the folder they join.
 */
#include "browser/entry_names.h"

namespace browser {

bool namesAnotherPlace(const std::string& name) {
    return name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
}

}  // namespace browser
