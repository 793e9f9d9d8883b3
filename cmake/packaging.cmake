# The release zip for Windows users: the programs, the stand-in libraries, the
# media and a README, in one folder. Anything installed with COMPONENT programs
# and DESTINATION . lands in it; COMPONENT symbols goes to a second zip.

set(VANTREL_PRODUCT_NAME "Vantrel test programs")
# Each bitness has its own zip, named for the Windows it is built for.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(release_name vantrel-test-programs-${PROJECT_VERSION}-win32)
  set(VANTREL_BITNESS 32)
  set(VANTREL_OTHER_BITNESS 64)
  set(VANTREL_WINDOWS_NEEDED "32-bit or 64-bit Windows")
else()
  set(release_name vantrel-test-programs-${PROJECT_VERSION}-win64)
  set(VANTREL_BITNESS 64)
  set(VANTREL_OTHER_BITNESS 32)
  set(VANTREL_WINDOWS_NEEDED "64-bit Windows")
endif()

# Gives TARGET a version resource: product name and version from the project,
# DESCRIPTION for Explorer's "File description", and the file's own name.
function(add_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(version_file_type VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(version_file_type VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(version_description "${description}")
  set(version_internal_name ${prefix}${output_name})
  set(version_file_name ${prefix}${output_name}${suffix})
  # One generated script per target, so a new version rebuilds exactly these.
  set(rc ${CMAKE_BINARY_DIR}/version_resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/version_info.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

add_version_resource(sender-test "Vantrel sender test program")
add_version_resource(receiver-test "Vantrel receiver test program")
add_version_resource(Vantrel "Vantrel partner library (stand-in)")
add_version_resource(VantrelUtils "Vantrel Direct3D 9Ex interop library (stand-in)")
add_version_resource(vantrel-check "Vantrel installation checker")

set(release_binaries sender-test receiver-test vantrel-check Vantrel VantrelUtils)
# Import libraries stay out of the zip: a user has nothing to link.
install(TARGETS ${release_binaries}
        RUNTIME DESTINATION . COMPONENT programs
        LIBRARY DESTINATION . COMPONENT programs
        ARCHIVE DESTINATION lib COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/media/Tutorial02.fx ${PROJECT_SOURCE_DIR}/media/Tutorial07.fx
              ${PROJECT_SOURCE_DIR}/media/seafloor.dds
        DESTINATION . COMPONENT programs)

# Windows users read it in Notepad: CRLF line ends.
configure_file(${PROJECT_SOURCE_DIR}/resources/README.txt.in ${CMAKE_BINARY_DIR}/release/README.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/release/README.txt DESTINATION . COMPONENT programs)

# Symbols, for reading crash dumps: MSVC's PDB files, or for mingw a copy of each
# image's debug sections, which the programs zip leaves out.
foreach(binary IN LISTS release_binaries)
  if(MSVC)
    # A Release build makes no PDB; the symbols zip is then empty.
    install(FILES $<TARGET_PDB_FILE:${binary}> DESTINATION . COMPONENT symbols OPTIONAL)
  elseif(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:${binary}>\"
                                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${binary}>.debug\"
                                  COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT symbols)
  endif()
endforeach()

set(CPACK_PACKAGE_NAME vantrel-test-programs)
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${release_name})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs symbols)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME ${release_name})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${release_name}-symbols)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The debug information stays in the symbols zip only.
set(CPACK_STRIP_FILES ON)
include(CPack)
