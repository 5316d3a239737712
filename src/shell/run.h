// The road from the process entry to the running event loop.
#pragma once

namespace kestrum {

// Builds the configuration on a thread of its own (8 MiB stack), builds the shell and runs
// its loop. Returns the process exit status: 0 after "Quit" (once the running uploads were
// cancelled and their clean-up waited for), non-zero when the shell cannot be built
// ("Kestrum failed to start: ...") or the set-up fails.
int run();

}  // namespace kestrum
