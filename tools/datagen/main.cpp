// datagen: map data fixture writer (see datagen --help).
#include <iostream>

#include "tools/datagen/command.h"

int main(int argc, char** argv) {
  korva::datagen::Args args(argv + 1, argv + argc);
  return korva::datagen::run_datagen(args, std::cout, std::cerr);
}
