# kc_library(NAME [DEPS targets...])
#   One static library from every .cpp in the calling folder. Its public include root is src/,
#   so code includes "platform/sync.h", "kavricamera/veltlib/autoref.h" and so on.
function(kc_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _sources)
    # A folder whose code is still all in headers.
    set(_empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_empty} "")
    set(_sources ${_empty})
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kc_tests(PREFIX LIBS targets...)
#   In a tests/ folder: every *_test.cpp becomes part of PREFIX_unit_tests (ctest label "unit"),
#   every *_gltest.cpp of PREFIX_gl_tests ("gl") and every *_e2etest.cpp of PREFIX_e2e_tests
#   ("e2e"); every *_xtest.cpp of PREFIX_x11_tests ("x11": real windows, run inside its own
#   X server through xvfb-run -a). Each executable links the given libraries, the test support
#   library and GoogleTest.
function(kc_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  foreach(kind unit gl e2e x11)
    if(kind STREQUAL "x11")
      set(_pattern "*_xtest.cpp")
    elseif(kind STREQUAL "unit")
      set(_pattern "*_test.cpp")
    else()
      set(_pattern "*_${kind}test.cpp")
    endif()
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_pattern})
    if(_sources)
      set(_exe ${prefix}_${kind}_tests)
      add_executable(${_exe} ${_sources})
      target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} kc_test_support GTest::gtest GTest::gmock)
      if(kind STREQUAL "x11")
        add_test(NAME ${_exe} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${_exe}>)
      else()
        add_test(NAME ${_exe} COMMAND ${_exe})
      endif()
      set_tests_properties(${_exe} PROPERTIES LABELS ${kind} TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "KC_SOURCE_DIR=${PROJECT_SOURCE_DIR};KC_BINARY_DIR=${PROJECT_BINARY_DIR}")
    endif()
  endforeach()
endfunction()
