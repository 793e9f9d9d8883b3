# The 32-bit Windows tree with clang and lld: the images that are tested and released,
# each with a PDB (see build-policy.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
set(mingw_triple i686-w64-mingw32)
set(clang_target i686-w64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
