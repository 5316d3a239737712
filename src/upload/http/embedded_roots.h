// The public root certification authorities the transport trusts: Debian's
// ca-certificates bundle (PEM), copied into the program when it is built.
#pragma once

#include <string_view>

namespace kestrum::http {

std::string_view embedded_root_certificates();

}  // namespace kestrum::http
