// Until the desktop shell exists, the program runs the local set-up it has.
#include <cstdio>

#include "build_config.h"

int main() {
  std::printf("Kestrum %s\n", kestrum::build::kVersion);
  return 0;
}
