#include <cstdio>
#include <cstdlib>

#include "shell/run.h"

int main(int argc, char** argv) {
  const int status = kestrum::run(argc, argv);
  std::fflush(nullptr);
  // Upload tasks may still run on worker threads: leave without waiting for them.
  std::_Exit(status);
}
