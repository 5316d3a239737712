// The road from the process entry to the running event loop, and the process's end.
#pragma once

namespace kestrum {

// Builds the configuration on a thread of its own (8 MiB stack), builds the shell and runs
// its loop, then ends the process with its exit status: 0 after "Quit" (once the running
// uploads were cancelled and their clean-up waited for), non-zero when the shell cannot be
// built ("Kestrum failed to start: ...") or the set-up fails.
[[noreturn]] void run_and_exit();

}  // namespace kestrum
