# cmake -DINPUT=bundle.pem -DOUTPUT=embedded_roots.cpp -P embed_roots.cmake
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated at build time from ${INPUT}; do not edit.
#include \"upload/http/embedded_roots.h\"

namespace kestrum::http {
namespace {
const unsigned char kRoots[] = {
${bytes}};
}  // namespace

std::string_view embedded_root_certificates() {
  return {reinterpret_cast<const char*>(kRoots), sizeof kRoots};
}

}  // namespace kestrum::http
")
