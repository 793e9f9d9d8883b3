# Runs the generator into the build tree and compares its output byte for byte
# with the committed file.
execute_process(COMMAND ${GENERATOR} ${GENERATED} RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "seafloor_generator failed: ${generated}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COMMITTED} RESULT_VARIABLE different)
if(NOT different EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from the generator's output ${GENERATED}; "
                      "regenerate it with the seafloor_dds target")
endif()
