# The Windows x64 tree with clang and lld: the images that are tested and released,
# each with a PDB (see build-policy.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(mingw_triple x86_64-w64-mingw32)
set(clang_target x86_64-w64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
