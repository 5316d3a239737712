# The HTTPS transport trusts only the root certificates built into the program: Debian's
# ca-certificates bundle is copied into a generated source of kestrum_upload at build
# time, and rebuilt when the bundle changes.
set(KESTRUM_ROOT_BUNDLE /etc/ssl/certs/ca-certificates.crt)
if(NOT EXISTS ${KESTRUM_ROOT_BUNDLE})
  message(FATAL_ERROR "${KESTRUM_ROOT_BUNDLE} is missing: install ca-certificates (scripts/install-deps.sh)")
endif()
set(KESTRUM_ROOTS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_roots.cpp)
add_custom_command(
  OUTPUT ${KESTRUM_ROOTS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KESTRUM_ROOT_BUNDLE} -DOUTPUT=${KESTRUM_ROOTS_SOURCE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_roots.cmake
  DEPENDS ${KESTRUM_ROOT_BUNDLE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_roots.cmake
  COMMENT "Embedding the root certificates of ${KESTRUM_ROOT_BUNDLE}"
  VERBATIM)
target_sources(kestrum_upload PRIVATE ${KESTRUM_ROOTS_SOURCE})
