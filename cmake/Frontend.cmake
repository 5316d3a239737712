# The page: built by Vite from frontend/ into the build folder, where the shell's
# embedding step and the page tests take it. node_modules comes from scripts/install-deps.sh.
find_program(KESTRUM_NPM npm REQUIRED)
set(KESTRUM_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(KESTRUM_PAGE_DIST ${PROJECT_BINARY_DIR}/page)
file(GLOB_RECURSE KESTRUM_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${KESTRUM_FRONTEND_DIR}/src/*.ts ${KESTRUM_FRONTEND_DIR}/src/*.tsx ${KESTRUM_FRONTEND_DIR}/src/*.css)
list(FILTER KESTRUM_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
set(KESTRUM_PAGE_STAMP ${PROJECT_BINARY_DIR}/page.stamp)
add_custom_command(
  OUTPUT ${KESTRUM_PAGE_STAMP}
  COMMAND ${KESTRUM_NPM} run --silent build -- --outDir ${KESTRUM_PAGE_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${KESTRUM_PAGE_STAMP}
  WORKING_DIRECTORY ${KESTRUM_FRONTEND_DIR}
  DEPENDS ${KESTRUM_FRONTEND_SOURCES}
    ${KESTRUM_FRONTEND_DIR}/index.html ${KESTRUM_FRONTEND_DIR}/package-lock.json
    ${KESTRUM_FRONTEND_DIR}/vite.config.ts ${KESTRUM_FRONTEND_DIR}/tsconfig.json
  COMMENT "Building the page"
  VERBATIM)
add_custom_target(kestrum_page ALL DEPENDS ${KESTRUM_PAGE_STAMP})

# Unless another folder was named, the program embeds this page.
if(KESTRUM_PAGE_DIR STREQUAL "")
  set(KESTRUM_PAGE_DIR ${KESTRUM_PAGE_DIST})
  set(KESTRUM_PAGE_BUILT ${KESTRUM_PAGE_STAMP})
endif()
