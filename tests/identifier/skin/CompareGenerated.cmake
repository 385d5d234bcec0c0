# Runs a generator into a scratch file and fails when its output differs from the committed file,
# so the compiled-in tables always come from their generators.
#   cmake -DGENERATOR=... [-DINPUT1=... -DINPUT2=...] -DCOMMITTED=... -DSCRATCH=... -P CompareGenerated.cmake
execute_process(COMMAND "${GENERATOR}" ${INPUT1} ${INPUT2} "${SCRATCH}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SCRATCH}" "${COMMITTED}" RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} makes now: regenerate it")
endif()
