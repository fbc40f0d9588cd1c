# quillo_layer(NAME): the library quillo_NAME of src/NAME as every layer is
# seen: headers included as "NAME/file.h" from src/ (from include/quillo/ once
# installed) and the alias quillo::NAME.
function(quillo_layer name)
  target_include_directories(quillo_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/quillo>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  add_library(quillo::${name} ALIAS quillo_${name})
endfunction()
