// erase, eraseconfig and run: one request code out, one reply code back,
// shown as one of two lines.
#pragma once

namespace ktu {

class Console;

void cmdErase(Console& console);
void cmdEraseConfig(Console& console);
void cmdRun(Console& console);

}  // namespace ktu
