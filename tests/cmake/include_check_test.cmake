# The include check in a real build: configures the fixture tree with the
# project's own cmake/VantorTargets.cmake, builds the folders that keep to
# their dependencies and then the one that does not, which must fail before it
# compiles and name every offending file, line and folder.
#   cmake -DVANTOR_CMAKE_DIR=... -DFIXTURE=... -DWORK=... -DGENERATOR=... -DCXX=...
#         -P include_check_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${FIXTURE}" -B "${WORK}" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX}" "-DVANTOR_CMAKE_DIR=${VANTOR_CMAKE_DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fixture does not configure:\n${out}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target fixture_top
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "base, middle and top keep to their dependencies, yet their build fails:\n${out}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target fixture_stray
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "stray includes middle and top without declaring them, yet it builds:\n${out}")
endif()
set(expected
  "src/stray may include only its own headers and those of: base"
  "src/stray/stray.cpp:4: includes \"top/top.hpp\" of folder top"
  "src/stray/stray.hpp:3: includes \"middle/middle.hpp\" of folder middle")
foreach(line IN LISTS expected)
  string(FIND "${out}" "${line}" found)
  if(found LESS 0)
    message(FATAL_ERROR "the failed build does not say: ${line}\n${out}")
  endif()
endforeach()
if(out MATCHES "stray\\.cpp\\.o")
  message(FATAL_ERROR "stray was compiled although its includes were refused:\n${out}")
endif()
message(STATUS "the include check passes base, middle and top and refuses stray")
