# Run by CPack once it has made the zips (CPACK_POST_BUILD_SCRIPTS), which it lists in
# CPACK_PACKAGE_FILES: each is written anew in a fixed form.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_VANTREL_PYTHON} ${CPACK_VANTREL_ZIP_WRITER} ${zip} ${CPACK_VANTREL_SOURCE_TIME}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not rewrite ${zip}")
  endif()
endforeach()
