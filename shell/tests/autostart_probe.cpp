// A stand-in for the program in the autostart tests, which copy it to awkward paths. "on" or
// "off" switches autostart for itself and prints the outcome; with "wait" after it, it first says
// "running" and waits for the end of its input, while the test changes its program file. Started
// with no arguments, as the desktop starts it, it writes its own path to the file
// VELLUMARK_PROBE_MARK names.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string_view>

#include "app/autostart.h"
#include "platform/autostart.h"

int main(int argc, char** argv) {
  using namespace vellumark;
  if (argc == 2 || argc == 3) {
    if (argc == 3 && std::string_view(argv[2]) == "wait") {
      std::cout << "running" << std::endl;
      std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    }
    const Status status = set_auto_start(std::string_view(argv[1]) == "on");
    std::cout << (status ? "ok" : status.error());
    return 0;
  }
  const char* mark = std::getenv("VELLUMARK_PROBE_MARK");
  const Result<std::string> self = platform::running_program_path();
  if (mark == nullptr || !self) return 1;
  std::ofstream(mark, std::ios::binary) << *self;
  return 0;
}
