# Per-layer include folders. Every header of the module is included as
# "<layer>/<file>". Instead of handing the whole src/ to every target, each
# layer gets a folder of the build tree that holds only a link to its own
# folder, so a target finds the headers of exactly the layers it links: a
# forbidden include fails to compile where the link graph allows it (a layer
# still sees what the public headers of the layers it uses need, such as os
# through net's timed_io.h). The layering test checks the full table.
include(${CMAKE_CURRENT_LIST_DIR}/LayerRules.cmake)

# linkprobe_layer_headers(<target> <layer> <folder>): <target> publishes the
# headers of <folder> as "<layer>/...".
function(linkprobe_layer_headers target layer folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  # Made anew on every configure, so a moved source tree is followed.
  file(REMOVE ${root}/${layer})
  file(CREATE_LINK ${folder} ${root}/${layer} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# linkprobe_layer_door(<target> <layer> <door> <header>...): <target>
# publishes only the named headers of src/<layer> as "<layer>/<header>",
# through a folder of links of its own (layers/<door>/<layer>/), so a layer
# with more than one door lets each target reach only the doors it links.
function(linkprobe_layer_door target layer door)
  set(root ${CMAKE_BINARY_DIR}/layers/${door})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${layer})
  foreach(header IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer}/${header} ${root}/${layer}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# linkprobe_layer_sources(<target> <layer>): the layer's own sources see every
# header of its folder, those of its doors and its internal ones alike.
function(linkprobe_layer_sources target layer)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer}_sources)
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${layer})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# linkprobe_layer(<target> <layer>): a layer of src/.
function(linkprobe_layer target layer)
  linkprobe_layer_headers(${target} ${layer} ${PROJECT_SOURCE_DIR}/src/${layer})
endfunction()

# The framework's interfaces and the component's public interface, as the
# layers see them.
add_library(lp_varno INTERFACE)
linkprobe_layer_headers(lp_varno varno ${PROJECT_SOURCE_DIR}/include/varno)
add_library(lp_linkprobe_api INTERFACE)
linkprobe_layer_headers(lp_linkprobe_api linkprobe ${PROJECT_SOURCE_DIR}/include/linkprobe)
target_link_libraries(lp_linkprobe_api INTERFACE lp_varno)
