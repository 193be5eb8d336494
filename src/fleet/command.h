// The command words of ktu-fleet: those of the site's work.
#pragma once

#include "site/command.h"

namespace ktu::fleet {

using ktu::Command;
using ktu::commandWord;

}  // namespace ktu::fleet
