// The offline runner of the 700 filter as a program, for development and tests: one
// argument, "--showfiltersteps" or a runner settings file.
#include "fusa700standalone.h"

int main(int argc, char** argv) {
  zorvek::Fusa700StandaloneWrapper runner;
  return runner.main(argc, argv);
}
