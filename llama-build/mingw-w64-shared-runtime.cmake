# The Windows cross toolchain for llama-server: the project's, except that programs are not
# linked with -static. llama-server is a program and several DLLs (llama, ggml, the back ends)
# that hand C++ objects, exceptions and threads to one another, so they share one C++ runtime:
# the toolchain's libstdc++, libgcc and winpthread DLLs, shipped beside them, rather than one
# copy of each inside every module.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
