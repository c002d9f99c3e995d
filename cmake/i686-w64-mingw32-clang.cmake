# Cross build of the shipped module for 32-bit Windows with clang and lld, on
# the mingw-w64 headers and libraries: CodeView debug information and a PDB
# beside the DLL, which the crash tools of Windows read. The C++ headers are
# those of the mingw-w64 GCC installation (the module uses only header parts
# of the C++ library; it links none of it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-windows-gnu)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# GCC's own folder for the target: its C++ headers, libgcc and crtbegin/crtend.
execute_process(COMMAND i686-w64-mingw32-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE lp_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(lp_gcc_dir ${lp_libgcc} DIRECTORY)
set(CMAKE_C_FLAGS_INIT "-g -gcodeview")
set(CMAKE_CXX_FLAGS_INIT
    "-g -gcodeview -isystem ${lp_gcc_dir}/include/c++ -isystem ${lp_gcc_dir}/include/c++/i686-w64-mingw32 -isystem ${lp_gcc_dir}/include/c++/backward")
# lld writes <output>.pdb beside each DLL and program and names it in the
# binary by its file name alone (no build folder). /Brepro: the time stamp
# and the PDB's identity are hashes of the contents, so the same sources give
# the same bytes.
set(lp_lld_flags "-fuse-ld=lld -L${lp_gcc_dir} -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB% -Wl,-Xlink=-Brepro -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${lp_lld_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${lp_lld_flags}")
