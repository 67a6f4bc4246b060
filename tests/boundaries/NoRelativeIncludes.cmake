# cmake -DSOURCE_DIR=... -P NoRelativeIncludes.cmake: library and program sources include by
# their roots only; "../" would step around a library's published headers.
file(GLOB_RECURSE sources ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/KVDCommon/*.h
     ${SOURCE_DIR}/KVDCommon/*.cpp ${SOURCE_DIR}/Source/*.h ${SOURCE_DIR}/Source/*.cpp ${SOURCE_DIR}/server/*.h
     ${SOURCE_DIR}/server/*.cpp)
set(found)
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  if(lines)
    list(APPEND found "${source}: ${lines}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "Relative includes:\n${text}")
endif()
