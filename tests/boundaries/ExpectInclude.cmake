# cmake -DBUILD_DIR=... -DTARGET=... -DHEADER=... -DEXPECT=Hidden|Visible -P ExpectInclude.cmake
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "." "\\." pattern "${HEADER}")
if(EXPECT STREQUAL "Visible")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile through ${TARGET}:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} was reachable through ${TARGET}")
elseif(NOT output MATCHES "${pattern}'?:? (No such file or directory|file not found)")
  message(FATAL_ERROR "${TARGET} failed to build for another reason than a missing ${HEADER}:\n${output}")
endif()
