# The shell library is built twice: as shipped, and with the end-to-end seams.
file(GLOB KESTRUM_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
list(FILTER KESTRUM_SHELL_SOURCES EXCLUDE REGEX "/e2e_[^/]*\\.cpp$")
file(GLOB KESTRUM_SHELL_E2E_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/e2e_*.cpp)

function(kestrum_shell name)
  add_library(${name} STATIC ${KESTRUM_SHELL_SOURCES} ${ARGN})
  target_link_libraries(${name} PUBLIC kestrum_lib PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::APPINDICATOR
                                       PkgConfig::KEYBINDER)
  # The indicator's headers use deprecated GLib declarations.
  target_compile_options(${name} PRIVATE -Wno-deprecated-declarations)
endfunction()

kestrum_shell(kestrum_shell)
add_executable(kestrum src/main.cpp)
target_link_libraries(kestrum PRIVATE kestrum_shell)

if(KESTRUM_E2E)
  kestrum_shell(kestrum_shell_e2e ${KESTRUM_SHELL_E2E_SOURCES})
  target_compile_definitions(kestrum_shell_e2e PUBLIC KESTRUM_E2E=1)
  # The loopback route and the extra trusted authority come from the tests' own factory.
  target_include_directories(kestrum_shell_e2e PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_executable(kestrum_e2e src/main.cpp)
  target_link_libraries(kestrum_e2e PRIVATE kestrum_shell_e2e)
  # The same with the bridge's fake SDK in place of the absent one, for the Discord journeys;
  # kestrum and kestrum_e2e keep the build without the SDK.
  add_executable(kestrum_e2e_discord src/main.cpp)
  target_link_libraries(kestrum_e2e_discord PRIVATE kestrum_shell_e2e)
  set_target_properties(kestrum_e2e_discord PROPERTIES KESTRUM_DISCORD_BACKEND kestrum_discord_bridge_fake_e2e)
endif()
