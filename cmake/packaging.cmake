# The release zip for Windows users: the programs, the stand-in libraries, the
# media, a README, the licence and the notices, in one folder. Anything installed
# with COMPONENT programs and DESTINATION . lands in it; COMPONENT symbols goes to a
# second zip, with a PDB for each image.

set(VANTREL_PRODUCT_NAME "Vantrel test programs")
set(VANTREL_COMPANY_NAME "The Vantrel test programs authors")
set(VANTREL_COPYRIGHT "Copyright (C) 2026 ${VANTREL_COMPANY_NAME}. MIT License.")
# Each bitness has its own zip, named for the Windows it is built for by the tag
# common/family/program_names.h gives that bitness.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VANTREL_BITNESS 32)
else()
  set(VANTREL_BITNESS 64)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/common/family/program_names.py ${VANTREL_BITNESS}
                        releaseTag
                OUTPUT_VARIABLE release_tag OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/family/program_names.h
                                                               ${PROJECT_SOURCE_DIR}/common/family/program_names.py)
set(release_name vantrel-test-programs-${PROJECT_VERSION}-${release_tag})
# Only lld writes PDBs and the link maps the notices are read from; the g++ trees are
# built, never released.
set(release_has_pdbs OFF)
if(MSVC OR (MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  set(release_has_pdbs ON)
endif()

# Gives TARGET a version resource: product name and version from the project,
# DESCRIPTION and the bitness for Explorer's "File description", and the file's own name.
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
  set(version_description "${description}, ${VANTREL_BITNESS}-bit")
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

# The checker is a program of the release like the others: the same manifest, and an icon.
target_sources(vantrel-check PRIVATE ${PROJECT_SOURCE_DIR}/resources/checker.rc)
target_include_directories(vantrel-check PRIVATE ${PROJECT_SOURCE_DIR}/resources)
windows_resources_depend_on_files(${PROJECT_SOURCE_DIR}/resources/checker.rc TARGET_DIRECTORY vantrel-check)
if(MSVC)
  target_link_options(vantrel-check PRIVATE /MANIFEST:NO)
endif()

set(release_binaries sender-test receiver-test vantrel-check Vantrel VantrelUtils)
# Import libraries stay out of the zip: a user has nothing to link.
install(TARGETS ${release_binaries}
        RUNTIME DESTINATION . COMPONENT programs
        LIBRARY DESTINATION . COMPONENT programs
        ARCHIVE DESTINATION lib COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/media/Tutorial02.fx ${PROJECT_SOURCE_DIR}/media/Tutorial07.fx
              ${PROJECT_SOURCE_DIR}/media/seafloor.dds
        DESTINATION . COMPONENT programs)

# Windows users read these in Notepad: CRLF line ends. What varies with the bitness
# or the checker is filled in from the sources that decide it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(release_dir ${CMAKE_BINARY_DIR}/release)
set(readme_sources ${PROJECT_SOURCE_DIR}/common/family/program_names.h ${PROJECT_SOURCE_DIR}/checker/check_table.cpp
                   ${PROJECT_SOURCE_DIR}/checker/bounds.h)
add_custom_command(OUTPUT ${release_dir}/README.txt ${release_dir}/README-symbols.txt
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/resources/make_readme.py ${VANTREL_BITNESS} ${PROJECT_VERSION}
          ${VANTREL_BUILD_VERSION} ${PROJECT_SOURCE_DIR} ${release_dir}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/make_readme.py ${PROJECT_SOURCE_DIR}/common/family/program_names.py
          ${PROJECT_SOURCE_DIR}/resources/README.txt.in
          ${PROJECT_SOURCE_DIR}/resources/README-symbols.txt.in ${readme_sources}
  VERBATIM)
set(release_texts ${release_dir}/README.txt ${release_dir}/README-symbols.txt)
# With an extension, so that Windows knows what opens them.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${release_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${release_dir}/CHANGELOG.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${release_dir}/README.txt ${release_dir}/LICENSE.txt ${release_dir}/CHANGELOG.txt
        DESTINATION . COMPONENT programs)

if(MINGW AND release_has_pdbs)
  # Each image's link map says what of the runtimes went into it; the notices are
  # written from the maps, so they name what was linked, not what was expected.
  set(map_dir ${CMAKE_BINARY_DIR}/link-maps)
  file(MAKE_DIRECTORY ${map_dir})
  set(notice_images)
  foreach(binary IN LISTS release_binaries)
    # Relative to the tree, where ninja links: lld writes its command line into the PDB.
    target_link_options(${binary} PRIVATE "-Wl,-Xlink=-map:link-maps/$<TARGET_FILE_NAME:${binary}>.map")
    list(APPEND notice_images "$<TARGET_FILE_NAME:${binary}>=${map_dir}/$<TARGET_FILE_NAME:${binary}>.map")
  endforeach()
  add_custom_command(OUTPUT ${release_dir}/THIRD-PARTY-NOTICES.txt
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/third_party_notices.py ${release_dir}/THIRD-PARTY-NOTICES.txt
            ${CMAKE_SYSROOT}/lib ${MINGW_GCC_LIBRARY_DIR} ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY} ${notice_images}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/third_party_notices.py ${release_binaries}
    VERBATIM)
  list(APPEND release_texts ${release_dir}/THIRD-PARTY-NOTICES.txt)
  install(FILES ${release_dir}/THIRD-PARTY-NOTICES.txt DESTINATION . COMPONENT programs)
endif()
add_custom_target(release-texts ALL DEPENDS ${release_texts})

# Symbols, for reading crash dumps and debugging: a PDB per image, which each image
# names by file name alone, and a note on pointing a debugger at them.
if(release_has_pdbs)
  foreach(binary IN LISTS release_binaries)
    if(MSVC)
      # A Release build makes no PDB; only RelWithDebInfo and Debug fill the symbols zip.
      install(FILES $<TARGET_PDB_FILE:${binary}> DESTINATION . COMPONENT symbols OPTIONAL)
    else()
      install(FILES $<TARGET_FILE_DIR:${binary}>/$<TARGET_FILE_BASE_NAME:${binary}>.pdb DESTINATION .
              COMPONENT symbols)
    endif()
  endforeach()
  install(FILES ${release_dir}/README-symbols.txt ${release_dir}/LICENSE.txt ${release_dir}/CHANGELOG.txt
          DESTINATION . COMPONENT symbols)
endif()

set(CPACK_PACKAGE_NAME vantrel-test-programs)
set(CPACK_PACKAGE_VENDOR "${VANTREL_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${release_name})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs symbols)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME ${release_name})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${release_name}-symbols)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The zip holds the very images the tests ran: lld's links already leave the debug
# information out of them, so nothing is stripped afterwards.
set(CPACK_STRIP_FILES OFF)
# The same commit makes the same zips: CPack stores each file's time and the order it
# found them in, so every zip it makes is written anew, its entries in name order and
# dated at the commit's time (cmake/reproducible_zip.py).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible_zips.cmake)
set(CPACK_VANTREL_PYTHON ${Python3_EXECUTABLE})
set(CPACK_VANTREL_ZIP_WRITER ${PROJECT_SOURCE_DIR}/cmake/reproducible_zip.py)
set(CPACK_VANTREL_SOURCE_TIME ${VANTREL_SOURCE_TIME})
include(CPack)
