# Runs the generator for one table set and compares its output with the checked-in tables.
execute_process(COMMAND ${GENERATOR} ${SET} ${OUTPUT} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "quintara-coefficients ${SET} failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${CHECKED_IN}
    RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${CHECKED_IN} differs from the generator's output ${OUTPUT}; "
                        "regenerate it with quintara-coefficients ${SET}")
endif()
