// load: a firmware image from a file to the receiver, block by block.
#pragma once

namespace ktu {

class Console;

void cmdLoad(Console& console);

}  // namespace ktu
