# What `cmake --install` puts where (GNU layout, relative to the prefix, so
# an install into a folder of one's own needs no root), the manual pages made
# from the programs' own help, and the Debian package CPack builds from the
# same rules (`cpack -G DEB` in the build folder).
#
# vantor-bd-rate stays out: it is the measuring helper of scripts/quality.sh,
# which builds it in its own build folder, and reads that script's CSV only.

include(GNUInstallDirs)

option(VANTOR_MAN_PAGES "Generate the manual pages with help2man and install them" ON)

# Files and folders of the package are root's and world-readable whatever the
# umask of whoever builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS vantor-convert vantor-dravel vantor-segment RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# bash-completion loads completions/<program> when <program> is first
# completed; its own completionsdir is an absolute /usr path, so the folder
# is named here relative to the prefix instead.
install(FILES packaging/bash-completion/vantor-convert packaging/bash-completion/vantor-dravel
              packaging/bash-completion/vantor-segment
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

# The README and the pages it links to, with the same relative paths
# (README.md -> docs/quality.md, docs/looking-at-the-analysis.md -> heatmap.png).
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# Every page is installed; tests/packaging/installed_files.txt names them, so
# the install test fails until a new page is listed there too.
file(GLOB vantor_doc_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES ${vantor_doc_pages} docs/heatmap.png DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")

if(VANTOR_MAN_PAGES)
  find_program(VANTOR_HELP2MAN help2man)
  find_program(VANTOR_GZIP gzip)
  if(NOT VANTOR_HELP2MAN OR NOT VANTOR_GZIP)
    message(FATAL_ERROR "The manual pages need help2man and gzip: run scripts/install-deps.sh, "
                        "or configure with -DVANTOR_MAN_PAGES=OFF to build without them")
  endif()
  set(man_dir "${CMAKE_BINARY_DIR}/man")
  set(man_pages)
  foreach(program vantor-convert vantor-dravel vantor-segment)
    set(include_file "${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m")
    set(help_script "${PROJECT_SOURCE_DIR}/packaging/man/help-for-help2man.sh")
    # help2man names the page after the program it runs, so it runs a
    # wrapper of that name which hands the program's help over reshaped.
    set(wrapper "${man_dir}/${program}-help/${program}")
    file(GENERATE OUTPUT "${wrapper}"
         CONTENT "#!/bin/sh\nexec '${help_script}' '$<TARGET_FILE:${program}>' \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    # gzip -n: no name or time stamp in the archive, so the same page gives
    # the same bytes. help2man dates the page from SOURCE_DATE_EPOCH if set.
    add_custom_command(
      OUTPUT "${man_dir}/${program}.1.gz"
      COMMAND "${VANTOR_HELP2MAN}" --no-info --section=1 --locale=C.UTF-8
              "--include=${include_file}" "--output=${man_dir}/${program}.1" "${wrapper}"
      COMMAND "${VANTOR_GZIP}" -9nf "${man_dir}/${program}.1"
      DEPENDS ${program} "${include_file}" "${help_script}"
      COMMENT "Manual page ${program}(1)"
      VERBATIM)
    list(APPEND man_pages "${man_dir}/${program}.1.gz")
  endforeach()
  add_custom_target(vantor_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# The Debian package. Its Depends are what dpkg-shlibdeps (dpkg-dev) finds the
# installed programs need at run time: the FFmpeg, ICU, {fmt}, zlib and C++
# runtime libraries; the static libraries of the build, the headers and the
# test frameworks are not in it.
set(VANTOR_PACKAGE_MAINTAINER "vantor-convert developers <developers@vantor-convert.invalid>"
    CACHE STRING "The Maintainer field of the Debian package: whoever builds it for others sets their name and address")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor-convert)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VANTOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video re-encoder that spends bits where the picture changes")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "vantor-convert re-encodes a video (anything FFmpeg opens) with libx264 or"
  "libaom-av1. For every frame it measures how much each small block of luma"
  "changed structurally against the previous frame and hands the encoder a"
  "quantiser offset per 16x16 region: calm regions are quantised more coarsely,"
  "regions of strong change more finely. Optionally it forces key frames at"
  "scene changes. Audio, subtitles, further video and data streams, chapters,"
  "tags, attachments and cover art come along."
  ""
  "vantor-dravel shows the measurements kept in the .dravel sidecar as text,"
  "as a heat-map picture or as an overlay on the video."
  ""
  "vantor-segment runs a conversion in segments, one step at a time, for a"
  "batch system such as Slurm.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
