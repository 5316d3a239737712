#include "shell/run.h"

// The command line is not read: the program starts (or hands over to the running one)
// whatever it holds.
int main() { kestrum::run_and_exit(); }
