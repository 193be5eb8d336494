// mac and ip: program the receiver's network identity.
#pragma once

namespace ktu {

class Console;

void cmdMac(Console& console);
void cmdIp(Console& console);

}  // namespace ktu
