# Checks that the sources and headers of one folder under src/ include only
# headers of that folder and of the folders it may use. Run as a script:
#   cmake -DROOT=<src dir> -DFOLDER=<folder> -DALLOWED=<folders> [-DSTAMP=<file>]
#         -P CheckIncludes.cmake
# ALLOWED is a CMake list of folders relative to ROOT ("common;av"); FOLDER
# itself is always allowed. Only quoted includes are looked at; the folder of
# "pipeline/input/video_input.hpp" is "pipeline/input", and a quoted include
# without a folder is the folder's own. Every offending line is listed as
# file:line before the check fails; on success STAMP, if given, is touched.
cmake_minimum_required(VERSION 3.25)

foreach(required ROOT FOLDER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "CheckIncludes.cmake needs -D${required}=...")
  endif()
endforeach()

set(allowed_folders "${FOLDER}" ${ALLOWED})
list(JOIN ALLOWED ", " allowed_text)
if(allowed_text STREQUAL "")
  set(allowed_text "nothing else")
endif()

file(GLOB files "${ROOT}/${FOLDER}/*.cpp" "${ROOT}/${FOLDER}/*.hpp")
list(SORT files)
set(offences "")
foreach(file IN LISTS files)
  file(READ "${file}" text)
  # Only the include lines matter: characters that would split or join CMake
  # list items are replaced before the text is cut into lines.
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  file(RELATIVE_PATH shown "${ROOT}/.." "${file}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    string(FIND "${included}" "/" slash REVERSE)
    if(slash LESS 0)
      continue()
    endif()
    string(SUBSTRING "${included}" 0 ${slash} included_folder)
    if(NOT included_folder IN_LIST allowed_folders)
      string(APPEND offences
        "  ${shown}:${number}: includes \"${included}\" of folder ${included_folder}\n")
    endif()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR
    "src/${FOLDER} may include only its own headers and those of: ${allowed_text}\n"
    "${offences}"
    "Use a header of an allowed folder, or declare the dependency where the folder's "
    "library is declared (src/CMakeLists.txt) if the folder may use that one.")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
