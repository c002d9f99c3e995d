# The project's one version (project() in the top CMakeLists.txt) as a header,
# include/linkprobe/version.h in the build tree, for the module's version
# resource, the tools and the installed headers. lp_version puts it on a
# target's include path.
configure_file(${PROJECT_SOURCE_DIR}/include/linkprobe/version.h.in
               ${PROJECT_BINARY_DIR}/include/linkprobe/version.h @ONLY)
add_library(lp_version INTERFACE)
target_include_directories(lp_version INTERFACE ${PROJECT_BINARY_DIR}/include)
