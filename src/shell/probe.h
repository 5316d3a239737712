// The end-to-end build's probe: lines naming what the shell did, for the desktop test.
// In the shipped program the macro expands to nothing, so no trace of it is compiled in.
#pragma once

#ifdef KESTRUM_E2E
#include <string_view>
namespace kestrum::e2e {
void probe(std::string_view event, std::string_view detail = {});
}  // namespace kestrum::e2e
#define KESTRUM_PROBE(...) ::kestrum::e2e::probe(__VA_ARGS__)
#else
#define KESTRUM_PROBE(...) ((void)0)
#endif
