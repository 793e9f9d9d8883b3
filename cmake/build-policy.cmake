# Language level, warnings and linking for every target of every tree; set here only.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

option(WARNINGS_AS_ERRORS "Fail the build on any compiler warning" OFF)

# Scoped to C++: windres refuses compiler warning flags.
if(MSVC)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:/W4> $<$<COMPILE_LANGUAGE:CXX>:/permissive->)
  if(WARNINGS_AS_ERRORS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:/WX>)
  endif()
  add_compile_definitions(_CRT_SECURE_NO_WARNINGS)
  # The static C runtime, so the release zip runs without the Visual C++ redistributable.
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
else()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wall> $<$<COMPILE_LANGUAGE:CXX>:-Wextra>)
  if(WARNINGS_AS_ERRORS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  endif()
endif()

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

# Anything short of a full static link leaves libwinpthread-1.dll as an import.
if(MINGW)
  add_link_options(-static)
  # A function with a local array or a local whose address is taken checks a canary
  # before it returns; gcc's libssp, linked statically, ends the program if it changed.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
  add_link_options(-fstack-protector-strong)
  # A 32-bit program gets the whole 4 GiB address space on 64-bit Windows.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_link_options(-Wl,--large-address-aware)
  endif()
endif()

# clang with lld writes what Windows debuggers read: CodeView in place of DWARF, and a
# PDB beside each image, named in the image by file name alone, so a debugger finds it
# next to the image or on its symbol path wherever it was built. g++ writes DWARF only.
if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-gcodeview)
  add_link_options(-Wl,--pdb= "-Wl,-Xlink=-pdbaltpath:%_PDB%")
  # The same commit gives the same bytes wherever and whenever it is built. The
  # compiler and the linker see the clone's folder only as a path relative to the tree
  # (which also keeps it out of __FILE__), and the tree as ".": clang writes its
  # command line into CodeView. The PDB roots those relative paths at
  # C:\vantrel (a clone there lets a debugger find the sources), not at the link's
  # folder, and -Brepro makes the time stamp and the PDB's GUID hashes of the contents.
  file(RELATIVE_PATH source_from_tree ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  file(RELATIVE_PATH tree_from_source ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  string(REGEX REPLACE "/$" "" source_from_tree "${source_from_tree}")
  if(NOT source_from_tree)
    set(source_from_tree .)
  endif()
  # lld writes its command line into the PDB too (a .def file's path, the link map's).
  foreach(lang C CXX)
    foreach(launcher COMPILER LINKER)
      set(CMAKE_${lang}_${launcher}_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/relative-paths.sh ${PROJECT_SOURCE_DIR}
          ${source_from_tree})
    endforeach()
  endforeach()
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-compilation-dir=.>)
  add_link_options(-Wl,-Xlink=-Brepro -Wl,-Xlink=-pdbsourcepath:C:/vantrel/${tree_from_source})
  # gcc's runtime libraries bring DWARF sections that lld keeps even with a PDB. They are
  # dropped as part of the link, so the image the tests run is the image released.
  find_program(LLVM_OBJCOPY NAMES llvm-objcopy-19 PATHS /usr/lib/llvm-19/bin REQUIRED)
  foreach(lang C CXX)
    foreach(rule LINK_EXECUTABLE CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE)
      set(CMAKE_${lang}_${rule} "${CMAKE_${lang}_${rule}} && \"${LLVM_OBJCOPY}\" --strip-debug <TARGET>")
    endforeach()
  endforeach()

  # Control Flow Guard: every indirect call of our code asks Windows whether its target
  # is a function some code took the address of, from the table lld writes into each
  # image. The load configuration that points Windows to it comes from load_config.c
  # (the runtime has none); its archive goes into every image linked after this.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-mguard=cf>)
  add_link_options(-Wl,--guard-cf)
  add_library(vantrel_load_config STATIC ${CMAKE_CURRENT_LIST_DIR}/load_config.c)
  link_libraries(vantrel_load_config)
endif()

# mingw looks for main or WinMain unless told that the entry point takes wide
# arguments; MSVC finds wmain and wWinMain itself.
function(use_wide_entry_point target)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()

# A console program whose entry point is wmain.
function(add_console_program target)
  add_executable(${target} ${ARGN})
  use_wide_entry_point(${target})
endfunction()
