# Where an installed tree puts each file, and the Debian package CPack makes of it
# (scripts/package). Programs find share/vellstream from their own place, so the same rules
# serve /usr and any other prefix.
include(GNUInstallDirs)

set(VELL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(FILES ${VELL_PACKAGING_DIR}/vellstream.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELL_PACKAGING_DIR}/io.vellstream.Vellstream.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Man pages are made from their scdoc sources when scdoc is there; a tree without it still
# builds and runs, it only installs no pages.
find_program(SCDOC_PROGRAM scdoc)
if(SCDOC_PROGRAM)
  file(GLOB man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.scd)
  set(man_pages "")
  foreach(src ${man_sources})
    get_filename_component(page ${src} NAME_WLE)
    list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_command(OUTPUT ${man_pages}
                     COMMAND ${CMAKE_SOURCE_DIR}/doc/build-man ${CMAKE_BINARY_DIR}/man
                     DEPENDS ${man_sources} ${CMAKE_SOURCE_DIR}/doc/build-man
                     COMMENT "Making the man pages")
  add_custom_target(vell_man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc not found: no man pages")
endif()

# Debian wants the copyright and a compressed changelog in the package's doc folder.
set(vell_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${vell_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                   COMMAND gzip -9nc ${VELL_PACKAGING_DIR}/changelog > ${vell_changelog}
                   DEPENDS ${VELL_PACKAGING_DIR}/changelog)
add_custom_target(vell_changelog ALL DEPENDS ${vell_changelog})
install(FILES ${VELL_PACKAGING_DIR}/copyright ${vell_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vellstream)

set(CPACK_PACKAGE_NAME vellstream)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vellstream")
set(CPACK_PACKAGE_CONTACT "Vellstream developers <dev@vellstream.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for publishing e-book apps")
set(CPACK_PACKAGE_DESCRIPTION
    "Vellstream assembles apps from EPUB books, encrypts every chapter past\n\
the free ones, publishes the locked app to the Vellstream service with an\n\
upload that resumes after an interruption, follows the service while it\n\
builds the app, and downloads or deletes the built apps.\n\
.\n\
The package holds the windowed client, vellstream-cli for scripts and\n\
batch work, and vellstream-devservice, a development service on loopback\n\
for trying the client.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vellstream.io/")
# Library dependencies come from what the programs link (dpkg-shlibdeps); these are the
# programs and fonts the client uses at run time without linking them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-wqy-zenhei, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-desktop-portal | zenity | kdialog")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
