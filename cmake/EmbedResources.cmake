# kc_embed_resources(TARGET target FUNCTION name TYPE type RESOURCES id file [id file ...])
#   Compiles files into target as embedded resources of one type (see src/platform/resources.h).
#   The generated source defines `void name()`, which registers them all; call it before looking
#   a resource up (a function, not a static registrar, so the linker keeps it with its caller).
function(kc_embed_resources)
  cmake_parse_arguments(ARG "" "TARGET;FUNCTION;TYPE" "RESOURCES" ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}.cpp)
  set(_files)
  set(_list)
  list(LENGTH ARG_RESOURCES _n)
  math(EXPR _last "${_n} - 1")
  foreach(i RANGE 0 ${_last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_RESOURCES ${i} _id)
    list(GET ARG_RESOURCES ${j} _file)
    list(APPEND _files ${_file})
    list(APPEND _list "${_id}=${_file}")
  endforeach()
  string(REPLACE ";" "|" _list "${_list}")
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_out} -DFUNCTION=${ARG_FUNCTION} -DTYPE=${ARG_TYPE} "-DRESOURCES=${_list}"
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    DEPENDS ${_files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    COMMENT "Embedding ${ARG_TYPE} resources for ${ARG_TARGET}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${_out})
endfunction()
