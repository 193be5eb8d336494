// A word of a command line that ktu-fleet prints for pasting, quoted for
// the shell of its platform, so that no name can run a command when the
// line is pasted: a POSIX shell's single quotes (shell-quote-posix.cc),
// PowerShell's (shell-quote-win32.cc). A word of letters, digits and
// "%+,-./:=@_" stays as it is; on Windows, where PowerShell reads "," and
// "@" itself, one of letters, digits and "%+-./:=_\".
#pragma once

#include <string>
#include <string_view>

namespace ktu::fleet {

std::string shellQuoted(std::string_view word);

}  // namespace ktu::fleet
