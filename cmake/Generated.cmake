# Build-time values compiled into the library (service hosts, version).
set(KESTRUM_OMBRAIL_API_HOST "api.ombrail.invalid" CACHE STRING "Drop service API host")
set(KESTRUM_OMBRAIL_DROP_HOST "drop.ombrail.invalid" CACHE STRING "Drop service share-link host")
set(KESTRUM_OMBRAIL_STORAGE_HOST "storage.ombrail.invalid" CACHE STRING "Drop service storage host")
set(KESTRUM_GOFILE_UPLOAD_HOST "upload.gofile.io" CACHE STRING "GoFile upload host")
set(KESTRUM_GOFILE_API_HOST "api.gofile.io" CACHE STRING "GoFile API host")
set(KESTRUM_GOFILE_PAGE_HOST "gofile.io" CACHE STRING "GoFile page host")
# Empty: no Discord application unless KESTRUM_DISCORD_APPLICATION_ID names one.
set(KESTRUM_DISCORD_DEFAULT_APPLICATION_ID "" CACHE STRING "Default Discord application id (decimal)")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_config.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_config.h @ONLY)
include(cmake/EmbeddedRoots.cmake)
