/*
 * Gives the program's version text, taken from the ZORV_APP_VERSION macro.
 */
#include "core/version.hpp"

namespace zorv {

std::string_view app_version() {
    return ZORV_APP_VERSION;
}

}  // namespace zorv
