#include <unistd.h>

#include <cstring>
#include <iostream>

// First stage: runs the command after "--" unchanged, so that the tests can be built against it.
int main(int argc, char** argv) {
  int first = 1;
  while (first < argc && std::strcmp(argv[first], "--") != 0) ++first;
  if (first + 1 >= argc) {
    std::cerr << "Pouziti: tessor_sandbox [VOLBY] -- PRIKAZ [ARGUMENTY]" << std::endl;
    return 2;
  }
  execvp(argv[first + 1], argv + first + 1);
  std::cerr << "tessor_sandbox: nelze spustit '" << argv[first + 1] << "': " << std::strerror(errno)
            << std::endl;
  return 127;
}
