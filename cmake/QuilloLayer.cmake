# quillo_layer(NAME): the library quillo_NAME of src/NAME and its alias
# quillo::NAME. Its headers are included as "NAME/file.h" (as
# <quillo/NAME/file.h> once installed). A layer publishes a folder holding
# only a link to its own sources, so the include path of any target holds
# exactly the layers it links: a layer that includes one above it does not
# build.
function(quillo_layer name)
  set(root ${PROJECT_BINARY_DIR}/layer_include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  target_include_directories(quillo_${name} PUBLIC $<BUILD_INTERFACE:${root}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  add_library(quillo::${name} ALIAS quillo_${name})
endfunction()
