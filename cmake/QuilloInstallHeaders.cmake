# Installs the headers of the library layers as include/quillo/<layer>/*.h,
# run by `cmake --install`. In the sources a header includes another as
# "<layer>/file.h"; installed, it reads "quillo/<layer>/file.h", so a
# consumer needs only include/ on its path and no generic name such as
# util/strings.h reaches it.
#
# Set by the install rule: QUILLO_SOURCE_DIR, QUILLO_STAGE_DIR (a folder of
# the build tree), QUILLO_INCLUDE_DIR (relative to the prefix or absolute),
# QUILLO_LAYERS.
list(JOIN QUILLO_LAYERS "|" layers)
set(destination ${QUILLO_INCLUDE_DIR})
if(NOT IS_ABSOLUTE "${destination}")
  set(destination ${CMAKE_INSTALL_PREFIX}/${destination})
endif()

foreach(layer IN LISTS QUILLO_LAYERS)
  file(GLOB_RECURSE headers RELATIVE ${QUILLO_SOURCE_DIR}/src/${layer}
       ${QUILLO_SOURCE_DIR}/src/${layer}/*.h)
  file(REMOVE_RECURSE ${QUILLO_STAGE_DIR}/${layer})
  set(staged)
  foreach(header IN LISTS headers)
    file(READ ${QUILLO_SOURCE_DIR}/src/${layer}/${header} text)
    string(REGEX REPLACE "(#[ \t]*include[ \t]*[\"<])(${layers})/" "\\1quillo/\\2/" text "${text}")
    file(WRITE ${QUILLO_STAGE_DIR}/${layer}/${header} "${text}")
  endforeach()
  # file(INSTALL) honours DESTDIR and lists the files in the install manifest.
  file(INSTALL ${QUILLO_STAGE_DIR}/${layer}/ DESTINATION ${destination}/quillo/${layer})
endforeach()
