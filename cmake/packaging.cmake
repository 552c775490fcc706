# Installation into the usual places (GNUInstallDirs, the XDG desktop entry and icon theme)
# and the Debian package `make deb` builds from it.
include(GNUInstallDirs)

install(TARGETS quillo-klv quillo-regxml quillo-info quillo-scan
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(QUILLO_BUILD_UI)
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VENDOR "Pellix")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pellix")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Renames Avid OP-Atom MXF media into clean, package-based names")
set(CPACK_PACKAGE_DESCRIPTION
    "Pellix | Quillo reads the header metadata of Avid OP-Atom MXF files, groups the files of each clip, proposes clean names, renames, copies or moves them, keeps a rollback history beside the media and can roll any run back. Includes the quillo-klv, quillo-regxml, quillo-info and quillo-scan command-line tools.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quillo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the binaries link (GTK, WebKitGTK, SQLite, PCRE2, pugixml, libstdc++)
# become Depends through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
