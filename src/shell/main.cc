// ktu: the console tool with which a technician maintains a Q41 receiver.

#include <iostream>

#include "receiver/discovery.h"
#include "shell/console.h"
#include "shell/shell.h"

int main() {
  ktu::Console console(std::cin, std::cout);
  ktu::printBanner(console);
  while (ktu::discoverReceiver(console) != 0) {
  }
  return ktu::commandLoop(console);
}
