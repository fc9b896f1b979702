# One static library per layer. Sources are globbed, subfolders included, so adding a
# file or a concern's folder needs no CMake edit; CONFIGURE_DEPENDS re-runs the glob on
# every build.
function(pelmar_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(_sources)
    set(_scope PUBLIC)
    add_library(pelmar_${name} STATIC ${_sources})
  else()
    # A layer with no code yet still takes its place in the chain.
    set(_scope INTERFACE)
    add_library(pelmar_${name} INTERFACE)
  endif()
  target_include_directories(pelmar_${name} ${_scope}
      ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(pelmar_${name} ${_scope} ${L_DEPS})
endfunction()

# One gtest binary per test folder; each test case becomes a ctest test at test time.
# gtest_discover_tests flattens list-valued properties, so a test carries one label made
# of its LABELS joined by "-" ("unit-platform"); ctest -L takes a regular expression,
# so `ctest -L unit` and `ctest -L platform` both select it.
function(pelmar_test_binary name)
  cmake_parse_arguments(T "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE pelmar_testcommon ${T_DEPS})
  add_dependencies(pelmar_all_tests ${name})
  list(JOIN T_LABELS "-" _label)
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${_label}" TIMEOUT 120)
endfunction()
