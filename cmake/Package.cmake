# cpack: a .deb and a .tar.gz of what cmake/Install.cmake installs, for the
# build's target architecture (QZ_DEBIAN_ARCH from the cross toolchains, else
# the host's). Both hold usr/... and etc/profile.d as installed with the
# prefix /usr. The .deb's dependencies come from the binaries' shared
# libraries (dpkg-shlibdeps), so libaravis is named only where the camera
# library is built with it. scripts/package.sh builds them for each preset.
if(NOT QZ_DEBIAN_ARCH)
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE QZ_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME qzproducergev)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QzProducerGEV")
set(CPACK_PACKAGE_CONTACT "QzProducerGEV maintainers <qzproducergev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GenTL producer for GigE Vision cameras, with its camera library and gentl-grab")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${QZ_DEBIAN_ARCH})
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
# The install step makes folders with the packager's umask; the packages
# store them, so they are made 0755 before packing (StagedFolders.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StagedFolders.cmake)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QZ_DEBIAN_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# cpack installs what is built; it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
