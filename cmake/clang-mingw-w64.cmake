# A Windows cross build with clang and lld against mingw-w64: mingw-w64's headers and
# libraries, gcc's libstdc++ and runtime, and windres for resources. Included by the
# toolchain file of each bitness after it has set mingw_triple and clang_target.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${clang_target})
set(CMAKE_CXX_COMPILER_TARGET ${clang_target})
set(CMAKE_SYSROOT /usr/${mingw_triple})

# clang does not recognise Debian's "12-posix" folder as a gcc installation, so it is named here.
execute_process(COMMAND ${mingw_triple}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc_file OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_dir "${libgcc_file}" DIRECTORY)
set(MINGW_GCC_LIBRARY_DIR ${gcc_dir} CACHE INTERNAL "gcc's libraries for the target, which the release's notices name")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${gcc_dir}/include/c++ ${gcc_dir}/include/c++/${mingw_triple} ${gcc_dir}/include/c++/backward)

# gcc's libstdc++ keeps its thread-local variables in emulated TLS; clang's code must reach them the same way.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls")
# -pthread links winpthread, which g++-posix adds by itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${gcc_dir}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${gcc_dir}")
