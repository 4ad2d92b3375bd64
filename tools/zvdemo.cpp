// Shows what the foundation libraries compute, until the main program exists.
#include <cstdio>

#include "zorvek_math.h"
#include "zorvek_path.h"
#include "zorvek_text.h"

int main(int argc, char** argv) {
  std::printf("orbiscope suite: foundation libraries\n");
  // The first two values can be checked by hand: gamma(5) is 4! = 24, and trigamma(1) is pi
  // squared over six, about 1.6449.
  std::printf("  gamma(5)      = %s\n", zorvek::formatDouble(zorvek::gamma(5.0)).c_str());
  std::printf("  trigamma(1)   = %s\n", zorvek::formatDouble(zorvek::trigamma(1.0)).c_str());
  std::printf("  sinc(0.01)    = %s\n", zorvek::formatDouble(zorvek::sinc(0.01)).c_str());
  int err = 0;
  std::printf("  current folder: %s\n", zorvek::getCurrentDirectory(&err, true).c_str());
  // Starts at 1 to pass over the program's name; without arguments nothing more is printed.
  for (int i = 1; i < argc; ++i)
    std::printf("  %s: folder '%s', name '%s'\n", argv[i], zorvek::getDirectoryFromPath(argv[i]).c_str(),
                zorvek::getFilenameFromPath(argv[i], true).c_str());
  return 0;
}
