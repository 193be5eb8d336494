/*
 * Appends man's section for user commands, 1, to the program's name.
 */
#include "console/manual-pages.h"

namespace ktu {

std::string manualPage(std::string_view program) {
  return std::string(program) + "(1)";
}

}  // namespace ktu
