// q41sim: a simulated Q41 receiver for testing the tool on a test LAN.

#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "options.h"
#include "simulator.h"
#include "stack.h"
#include "stop-signal.h"
#include "wire-log.h"

int main(int argc, char** argv) {
  // Leaves out the program name. The views point into argv, which lasts for the whole run.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const q41sim::ParsedOptions parsed = q41sim::parseOptions(arguments);
  if (parsed.help) {
    std::cout << q41sim::usageText();
    return 0;
  }
  if (!parsed.options) {
    std::cerr << "q41sim: " << parsed.error << "\nTry 'q41sim --help'.\n";
    // 2 marks a bad command line, 1 further down a stack that did not start.
    return 2;
  }
  q41sim::installStopHandlers();
  // Destruction runs backwards: the simulator, then the stack, then the log, to which the lwIP
  // stack keeps a reference.
  q41sim::WireLog log(std::cout);
  const std::unique_ptr<q41sim::Stack> stack = q41sim::startStack(*parsed.options, log);
  if (!stack) {
    return 1;
  }
  q41sim::Simulator simulator(*parsed.options, *stack, log);
  return simulator.run();
}
