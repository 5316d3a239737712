# Precompiled headers. Nearly every source includes the JSON library (through the error
# record) and every test GoogleTest; parsing them anew took about a third of each
# compilation. One header set per kind of target is compiled once, by the first target of
# that kind, and reused by the others. Only third-party and standard headers go in, so editing
# the project's own headers never rebuilds a precompiled one.
#
# Off by default under a compiler launcher (ccache), which compiles sources that use a
# precompiled header without caching them unless told to be sloppy about it.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(KESTRUM_PCH_DEFAULT OFF)
else()
  set(KESTRUM_PCH_DEFAULT ON)
endif()
option(KESTRUM_PCH "Precompile the third-party headers that most sources include" ${KESTRUM_PCH_DEFAULT})

set(KESTRUM_PCH_library
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <utility> <vector>
  <nlohmann/json.hpp>)
set(KESTRUM_PCH_test ${KESTRUM_PCH_library} <gtest/gtest.h> <gmock/gmock.h>)
set(KESTRUM_PCH_shell ${KESTRUM_PCH_library} <gtk/gtk.h> <webkit2/webkit2.h>)

# kestrum_precompile(<target> library|test|shell)
function(kestrum_precompile target kind)
  if(NOT KESTRUM_PCH)
    return()
  endif()
  # A header is reused only where the macros it sees agree, and the flags of GLib and RE2
  # bring -pthread (_REENTRANT) to some targets only: every target sharing one gets it.
  target_compile_options(${target} PRIVATE -pthread)
  get_property(host GLOBAL PROPERTY KESTRUM_PCH_HOST_${kind})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE ${KESTRUM_PCH_${kind}})
    set_property(GLOBAL PROPERTY KESTRUM_PCH_HOST_${kind} ${target})
  endif()
endfunction()
