// What Tab completes on a command line: a command word at the start of the
// line, in the command table's spelling, and a file name after `load`.
#pragma once

#include <string_view>

#include "shell/line-editor.h"

namespace ktu {

Completion completeCommandLine(std::string_view lineBeforeCursor);

}  // namespace ktu
