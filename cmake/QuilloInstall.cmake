# What `cmake --install` puts where: the program, the libraries with their
# headers under include/quillo/, a CMake package (find_package(Quillo) gives
# Quillo:: targets) and a pkg-config file. Components: "runtime" (the
# program and its documents, what the Debian package holds) and
# "development" (libraries, headers, package files).
include(CMakePackageConfigHelpers)

set(QUILLO_LIBRARY_LAYERS util net tls coders message smtp client)
set(QUILLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillo)

install(TARGETS quillo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

foreach(layer ${QUILLO_LIBRARY_LAYERS})
  set_target_properties(quillo_${layer} PROPERTIES EXPORT_NAME ${layer})
  install(TARGETS quillo_${layer} EXPORT QuilloTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endforeach()
install(CODE "set(QUILLO_SOURCE_DIR [[${PROJECT_SOURCE_DIR}]])
  set(QUILLO_STAGE_DIR [[${PROJECT_BINARY_DIR}/installed_headers]])
  set(QUILLO_INCLUDE_DIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(QUILLO_LAYERS [[${QUILLO_LIBRARY_LAYERS}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/QuilloInstallHeaders.cmake]])"
        COMPONENT development)

install(EXPORT QuilloTargets NAMESPACE Quillo:: DESTINATION ${QUILLO_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuilloConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuilloConfig.cmake
                              INSTALL_DESTINATION ${QUILLO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuilloConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuilloConfig.cmake
              ${PROJECT_BINARY_DIR}/QuilloConfigVersion.cmake
        DESTINATION ${QUILLO_CMAKE_DIR} COMPONENT development)

configure_file(${PROJECT_SOURCE_DIR}/cmake/quillo.pc.in ${PROJECT_BINARY_DIR}/quillo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillo.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The manual page and the changelog go out compressed, as Debian keeps them;
# gzip -n leaves out the time, so the same source gives the same bytes.
set(QUILLO_GZIPPED)
foreach(pair "man/quillo.1:quillo.1.gz" "packaging/changelog:changelog.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 gzipped)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${gzipped}
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source}
                             > ${PROJECT_BINARY_DIR}/${gzipped}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  list(APPEND QUILLO_GZIPPED ${PROJECT_BINARY_DIR}/${gzipped})
endforeach()
add_custom_target(quillo_documents ALL DEPENDS ${QUILLO_GZIPPED})

install(FILES ${PROJECT_BINARY_DIR}/quillo.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillo.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillo
        COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/config.toml.example
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME config.toml COMPONENT runtime)
