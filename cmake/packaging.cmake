# Installation into the usual places (GNUInstallDirs, the XDG desktop entry and icon theme)
# and the Debian package `make deb` builds from it: every command-line tool declared in
# tools/CMakeLists.txt, the window, a manual page for each, the copyright file and the
# changelog as Debian keeps them.
include(GNUInstallDirs)

set(QUILLO_MAINTAINER "Pellix <quillo@pellix.example>" CACHE STRING
    "The package's maintainer: a name and an e-mail address")
find_program(QUILLO_HELP2MAN help2man REQUIRED)
find_program(QUILLO_GZIP gzip REQUIRED)

get_property(quillo_tools GLOBAL PROPERTY QUILLO_TOOLS)
list(GET quillo_tools -1 quillo_tools_last)
install(TARGETS ${quillo_tools} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
set(quillo_programs ${quillo_tools})
if(QUILLO_BUILD_UI)
  list(APPEND quillo_programs quillo)
  set_property(TARGET quillo PROPERTY QUILLO_SUMMARY
               "rename Avid OP-Atom MXF media into clean, package-based names")
  install(TARGETS quillo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/ui/resources/quillo.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  # The embedded icon is 256 by 256 pixels; the theme looks it up by the desktop entry's name.
  install(FILES "${PROJECT_SOURCE_DIR}/ui/resources/quillo_icon.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps"
          RENAME quillo.png)
  add_test(NAME desktop_entry_is_valid
           COMMAND desktop-file-validate "${PROJECT_SOURCE_DIR}/ui/resources/quillo.desktop")
endif()

# What scripts/deb_check.sh checks the installed package for: one program a line.
list(JOIN quillo_programs "\n" programs_text)
file(WRITE "${CMAKE_BINARY_DIR}/packaging/programs.txt" "${programs_text}\n")

# A manual page for every program, from its --help.
set(man_dir "${CMAKE_BINARY_DIR}/packaging/man")
set(man_pages)
foreach(program IN LISTS quillo_programs)
  get_target_property(summary ${program} QUILLO_SUMMARY)
  set(page "${man_dir}/${program}.1.gz")
  add_custom_command(
    OUTPUT "${page}"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${program}>" "-DSUMMARY=${summary}"
            "-DVERSION=${PROJECT_VERSION}" "-DOUTPUT=${page}" "-DHELP2MAN=${QUILLO_HELP2MAN}"
            -P "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
    DEPENDS ${program} "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND man_pages "${page}")
endforeach()

# The changelog, compressed as Debian wants it (no name, no time stamp: the same bytes on
# every build). Its newest entry must be this version's.
set(changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
file(STRINGS "${changelog}" changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^quillo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is '${changelog_top}'; add one "
                      "for version ${PROJECT_VERSION}")
endif()
set(changelog_gz "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(
  OUTPUT "${changelog_gz}"
  COMMAND "${QUILLO_GZIP}" -9n -c "${changelog}" > "${changelog_gz}"
  DEPENDS "${changelog}"
  COMMENT "Compressing the changelog")
add_custom_target(package_documents ALL DEPENDS ${man_pages} "${changelog_gz}")

install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/quillo")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${changelog_gz}"
        DESTINATION "${doc_dir}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VENDOR "Pellix")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLO_MAINTAINER}")
set(CPACK_PACKAGE_CONTACT "${QUILLO_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The tools' names in lines of at most 79 characters.
set(tools_lines "")
set(line "The package holds the window and the command-line tools")
foreach(tool IN LISTS quillo_tools)
  set(word " ${tool},")
  if(tool STREQUAL quillo_tools_last)
    set(word " ${tool}.")
  endif()
  string(LENGTH "${line}${word}" length)
  if(length GREATER 79)
    string(APPEND tools_lines "${line}\n")
    string(STRIP "${word}" word)
    set(line "${word}")
  else()
    string(APPEND line "${word}")
  endif()
endforeach()
string(APPEND tools_lines "${line}")
# The synopsis (under 80 characters) and the extended description (lines under 80).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rename Avid OP-Atom MXF media into clean, package-based names")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillo reads the header metadata of Avid OP-Atom MXF files, groups the files
of each clip, warns of missing essence files and proposes clean names from the
package name or a pattern. It renames the files in place, or copies (verified)
or moves them to a destination, keeps a rollback history beside the media and
can roll any run back.
.
${tools_lines}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quillo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the binaries link (GTK, WebKitGTK, SQLite, PCRE2, pugixml, libstdc++)
# become Depends through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Names in CJK scripts and emoji, which the embedded typefaces lack, fall back to these.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-color-emoji")
include(CPack)
