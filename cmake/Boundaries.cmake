# Include boundaries kept by the build. A library's headers are reached only through include
# roots made for it in the build folder (symbolic links to the sources), never through the
# source tree itself, so a header that is not in a library's public root cannot be found from
# another library, whatever the including file defines.

set(PELLUX_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# Links ${folder} into ${root} as ${prefix}.
function(_pellux_link_folder root prefix folder)
  string(REGEX REPLACE "/$" "" prefix "${prefix}")
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
endfunction()

# pellux_library_headers(<target> <prefix> [FOLDERS <folders...>]): the library in the current
# source folder (or in its FOLDERS) publishes its headers as "<prefix>/..." except those under a
# detail/ folder, which only the library itself and its own tests (through <target>_private)
# can include.
function(pellux_library_headers target prefix)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  set(public ${PELLUX_INCLUDE_ROOTS}/${target})
  set(private ${PELLUX_INCLUDE_ROOTS}/${target}_private)
  if(prefix)
    set(prefix "${prefix}/")
  endif()
  set(globs)
  if(ARG_FOLDERS)
    foreach(folder ${ARG_FOLDERS})
      list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    endforeach()
  else()
    set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  file(REMOVE_RECURSE ${public} ${private})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${globs})
  foreach(header ${headers})
    if(NOT header MATCHES "(^|/)detail/")
      get_filename_component(folder ${public}/${prefix}${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${public}/${prefix}${header} SYMBOLIC)
    endif()
  endforeach()
  if(ARG_FOLDERS)
    foreach(folder ${ARG_FOLDERS})
      _pellux_link_folder(${private} ${prefix}${folder} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    endforeach()
  else()
    _pellux_link_folder(${private} ${prefix} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${target} BEFORE PRIVATE ${private})
  target_include_directories(${target} INTERFACE ${public})
  add_library(${target}_private INTERFACE)
  target_include_directories(${target}_private INTERFACE ${private})
endfunction()

# pellux_engine_unit(<unit> [USES <units...>]): the folder <unit> of the current source folder
# becomes the object library DravelServer_<unit>. Its headers are "DravelServer/<unit>/..."
# through DravelServer_<unit>_headers; it sees its own headers and those of the units it uses.
function(pellux_engine_unit unit)
  cmake_parse_arguments(ARG "" "" "USES" ${ARGN})
  set(target DravelServer_${unit})
  set(root ${PELLUX_INCLUDE_ROOTS}/${target})
  file(REMOVE_RECURSE ${root})
  _pellux_link_folder(${root} DravelServer/${unit} ${CMAKE_CURRENT_SOURCE_DIR}/${unit})
  add_library(${target}_headers INTERFACE)
  target_include_directories(${target}_headers INTERFACE ${root})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${unit}/*.cpp)
  add_library(${target} OBJECT ${sources})
  pellux_warnings(${target})
  target_link_libraries(${target} PUBLIC ${target}_headers KVDCommonTiger)
  foreach(used ${ARG_USES})
    target_link_libraries(${target} PUBLIC DravelServer_${used}_headers)
  endforeach()
endfunction()
