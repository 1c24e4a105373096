# The Debian package: cpack -G DEB in the build folder makes vorlind_<version>_<arch>.deb of what
# cmake --install installs, under /usr. Its dependencies are read from the programs' shared libraries;
# what they load at run time without linking it is named by hand.
set(CPACK_PACKAGE_NAME vorlind)
set(CPACK_PACKAGE_VENDOR BRK)
set(CPACK_PACKAGE_CONTACT "vorlind@example.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time photomosaic of a camera or a video file")
set(CPACK_PACKAGE_DESCRIPTION
    "Vorlind turns a live camera picture, or a video file playing in a loop, into a photomosaic in real\n"
    "time: the people in front of the camera see themselves rebuilt from hundreds of small pictures.\n"
    "It is made for a projector at an event, a shop window or a classroom. The package holds the window\n"
    "program vorlind and its command-line companion vorlind-cli.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY vorlind)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.com/vorlind")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs Qt's platform plugins; the text mosaic draws with the Arial-compatible Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-user-dirs")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
