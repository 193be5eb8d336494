// load: a firmware image from a file to the receiver, block by block.
#pragma once

namespace ktu {

class Console;
class UploadClock;

void cmdLoad(Console& console);

// The clock every upload of the program begins by; a test sets its own.
UploadClock& uploadClock();

}  // namespace ktu
