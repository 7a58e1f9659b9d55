# cpack: one .deb per component of cmake/Install.cmake and one .tar.gz with
# all of them, for the build's target architecture (QZ_DEBIAN_ARCH from the
# cross toolchains, else the host's). Both hold usr/... and etc/profile.d as
# installed with the prefix /usr.
#   qzproducergev         runtime: producer, camera library, gentl-grab, header
#   qzproducergev-gige    gige: the GigE backend (Aravis)
#   qzproducergev-genapi  genapi: gentl-grab's GenApi engine (Aravis)
#   qzproducergev-serve   serve: gentl-grab serve's web server (cpp-httplib, libturbojpeg)
# The optional packages exist only where their targets are built and depend
# on the main package of the same version. Every .deb's other dependencies
# come from its binaries' shared libraries (dpkg-shlibdeps), so Aravis is
# named only by the packages whose libraries use it. The .tar.gz is one
# archive with everything: it carries no dependencies to split by, and one
# file unpacked at / gives the board what the three packages give.
# scripts/package.sh builds them for each preset.
if(NOT QZ_DEBIAN_ARCH)
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE QZ_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME qzproducergev)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QzProducerGEV")
set(CPACK_PACKAGE_CONTACT "${QZ_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${QZ_DEBIAN_ARCH})
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
# The install step makes folders with the packager's umask; the packages
# store them, so they are made 0755 before packing (StagedFolders.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StagedFolders.cmake)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_COMPONENTS_ALL runtime)
if(TARGET QzGigeBackend)
  list(APPEND CPACK_COMPONENTS_ALL gige)
endif()
if(TARGET QzGrabGenApi)
  list(APPEND CPACK_COMPONENTS_ALL genapi)
endif()
if(TARGET QzGrabServe)
  list(APPEND CPACK_COMPONENTS_ALL serve)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QZ_DEBIAN_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qzproducergev)
file(WRITE ${CMAKE_BINARY_DIR}/deb/runtime/conffiles "/etc/profile.d/qzproducergev.sh\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/runtime/conffiles)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "GenTL producer for GigE Vision cameras
QzProducerGEV.cti is a GenICam GenTL 1.5 producer: GenTL consumers load it
to find, configure and stream from cameras. It drives the cameras through
its camera library, libQzCameraControl.so, which serves virtual GigE Vision
cameras with a moving test pattern, and real ones with the GigE backend of
the package qzproducergev-gige.

The package also holds gentl-grab, a command-line GenTL consumer that lists,
configures and grabs from cameras through any producer, the GenTL header
and a login-shell snippet that names the producer's folder to consumers.")

set(CPACK_DEBIAN_GIGE_PACKAGE_NAME qzproducergev-gige)
set(CPACK_DEBIAN_GIGE_PACKAGE_DEPENDS "qzproducergev (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GIGE_DESCRIPTION "GigE Vision backend of the QzProducerGEV camera library
libQzGigeBackend.so lets the camera library of QzProducerGEV drive real
GigE Vision cameras through Aravis: found by unicast address or broadcast
discovery, configured through their own GenApi description, streamed over
UDP or Aravis's packet socket. Without it the producer serves virtual
cameras only.")

set(CPACK_DEBIAN_GENAPI_PACKAGE_NAME qzproducergev-genapi)
set(CPACK_DEBIAN_GENAPI_PACKAGE_DEPENDS "qzproducergev (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GENAPI_DESCRIPTION "GenApi engine of gentl-grab, for camera features by name
libQzGrabGenApi.so gives gentl-grab of QzProducerGEV camera features by
name: it builds a GenApi node map with Aravis's engine over the ports of
any GenTL producer. Without it gentl-grab keeps its register commands and
grabbing, and its feature commands say that they are unavailable.")

set(CPACK_DEBIAN_SERVE_PACKAGE_NAME qzproducergev-serve)
set(CPACK_DEBIAN_SERVE_PACKAGE_DEPENDS
  "qzproducergev (= ${PROJECT_VERSION}), qzproducergev-genapi (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SERVE_DESCRIPTION "Web server of gentl-grab serve, a live view in the browser
libQzGrabServe.so serves the page and the HTTP API of 'gentl-grab serve':
the live image as JPEG frames, the stream's counters, start and stop, PNG
snapshots and the camera's features, editable where writable. Without it
gentl-grab serve says that it is unavailable.")

# cpack installs what is built; it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
