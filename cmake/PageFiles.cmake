# Embeds every file of KESTRUM_PAGE_DIR, Brotli-compressed, into a generated source.
add_executable(embed_page ${PROJECT_SOURCE_DIR}/tools/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLI)

# The page built from frontend/ is known by its stamp (its file names change with each
# build); a folder named by hand is globbed.
if(KESTRUM_PAGE_BUILT)
  set(KESTRUM_PAGE_INPUTS ${KESTRUM_PAGE_BUILT})
else()
  file(GLOB_RECURSE KESTRUM_PAGE_INPUTS CONFIGURE_DEPENDS ${KESTRUM_PAGE_DIR}/*)
endif()
set(KESTRUM_PAGE_FILES_SOURCE ${PROJECT_BINARY_DIR}/generated/page_files_data.cpp)
add_custom_command(
  OUTPUT ${KESTRUM_PAGE_FILES_SOURCE}
  COMMAND embed_page ${KESTRUM_PAGE_FILES_SOURCE} ${KESTRUM_PAGE_DIR}
  DEPENDS embed_page ${KESTRUM_PAGE_INPUTS}
  COMMENT "Embedding the page files of ${KESTRUM_PAGE_DIR}"
  VERBATIM)
