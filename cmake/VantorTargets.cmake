# Project-wide warning and sanitizer settings, and the helpers that declare
# the per-folder libraries and their test executables.

add_library(vantor_warnings INTERFACE)
target_compile_options(vantor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(VANTOR_WERROR)
  target_compile_options(vantor_warnings INTERFACE -Werror)
endif()

if(VANTOR_SANITIZE)
  # GCC's flow analysis reports false "maybe uninitialized" findings in
  # libstdc++ (std::regex, std::function) once the sanitizers instrument the
  # code; the plain build keeps the warning.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTOR_FUZZ needs clang with libFuzzer: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library gets libFuzzer's coverage hooks and the sanitizers; only the
  # fuzz programs link libFuzzer itself. Contraction stays off as with g++, so
  # the kernels give the same floats in both builds.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -ffp-contract=off)
  add_link_options(-fsanitize=address,undefined)
endif()

# vantor_add_library(NAME DIR [DEPS ...]): a static library from every .cpp
# directly inside src/DIR. Files named *_avx2.cpp are compiled with -mavx2
# -mfma only, files named *_avx512.cpp with AVX-512 F/BW/VL/VNNI as well;
# callers pick them at run time by CPU feature.
#
# The folders a library may include from are its own and those of the
# project libraries among DEPS, with theirs in turn (the same reach that
# linking gives). Before the library compiles, every quoted include of its
# folder's sources and headers (main.cpp too) is checked against them
# (cmake/CheckIncludes.cmake): an include of any other folder fails the build
# and names the file, the line and the folder.
function(vantor_add_library name dir)
  set(folders "${dir}")
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      get_target_property(dep_folders ${dep} VANTOR_FOLDERS)
      if(dep_folders)
        list(APPEND folders ${dep_folders})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)

  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARGN})
    set_target_properties(${name} PROPERTIES VANTOR_FOLDERS "${folders}")
    vantor_check_includes(${name} ${dir} "${folders}")
    return()
  endif()
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES VANTOR_FOLDERS "${folders}")
  vantor_check_includes(${name} ${dir} "${folders}")
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARGN} PRIVATE vantor_warnings)
  file(GLOB avx2_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*_avx2.cpp")
  if(avx2_sources)
    set_source_files_properties(${avx2_sources} TARGET_DIRECTORY ${name}
      PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
  endif()
  file(GLOB avx512_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*_avx512.cpp")
  if(avx512_sources)
    set_source_files_properties(${avx512_sources} TARGET_DIRECTORY ${name}
      PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-mavx512f;-mavx512bw;-mavx512vl;-mavx512vnni")
  endif()
endfunction()

# vantor_check_includes(NAME DIR FOLDERS): runs the include check of src/DIR
# whenever one of its files changes, before NAME builds.
function(vantor_check_includes name dir folders)
  file(GLOB checked CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/src/${dir}/*.hpp")
  list(REMOVE_ITEM folders "${dir}")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckIncludes.cmake")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/include-check")
  set(stamp "${CMAKE_BINARY_DIR}/include-check/${name}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DROOT=${PROJECT_SOURCE_DIR}/src" "-DFOLDER=${dir}"
            "-DALLOWED=${folders}" "-DSTAMP=${stamp}" -P "${script}"
    DEPENDS ${checked} "${script}"
    COMMENT "Checking the includes of src/${dir}"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS "${stamp}")
  add_dependencies(${name} ${name}_includes)
endfunction()

# vantor_add_tests(NAME DIR LABEL LIBS ...): one GoogleTest executable from the
# test files of tests/DIR whose names match the label (files ending in
# _media_test.cpp are "media", all other *_test.cpp files are "unit").
function(vantor_add_tests name dir label)
  if(label STREQUAL "media")
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*_media_test.cpp")
  elseif(label STREQUAL "unit")
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*_test.cpp")
    list(FILTER sources EXCLUDE REGEX "_(media|robustness)_test\\.cpp$")
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*_${label}_test.cpp")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} vantor_test_support
    GTest::gtest GTest::gtest_main GTest::gmock vantor_warnings)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()
