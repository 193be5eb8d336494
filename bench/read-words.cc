// The memory baseline: a C++ program that only reads words from standard
// input, as ktu's prompt does.
#include <iostream>
#include <string>

int main() {
  std::string word;
  while (std::cin >> word) {
  }
  return 0;
}
