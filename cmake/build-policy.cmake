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
