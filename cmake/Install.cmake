# What `cmake --install` puts where, by component (one Debian package each,
# cmake/Package.cmake):
#   runtime  the producer and its camera library together in one GenTL
#            folder, lib/<multiarch>/genicam; gentl-grab in bin with its
#            manual page; the GenTL header in include/qzproducergev; the
#            profile snippet that names the GenTL folder to consumers
#   gige     the camera library's GigE backend, libQzGigeBackend.so, beside
#            the camera library (only where the target is built)
#   genapi   gentl-grab's GenApi engine, libQzGrabGenApi.so, in
#            lib/<multiarch>/qzproducergev (only where the target is built)
#   serve    gentl-grab serve's web server, libQzGrabServe.so, beside the
#            GenApi engine (only where the target is built)
# Each component has its copyright and changelog in share/doc/<package>.
# Optimised builds install stripped binaries with their debug information in
# lib/debug (see StripInstalled.cmake.in).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QZ_LIBRARY_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QZ_LIBRARY_DIR lib)
endif()
set(QZ_GENTL_DIR ${QZ_LIBRARY_DIR}/genicam)
math(EXPR QZ_GENTL_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
set(QZ_GENTL_VARIABLE GENICAM_GENTL${QZ_GENTL_BITS}_PATH)
set(QZ_MAINTAINER "QzProducerGEV maintainers <maintainers@qzproducergev.org>")

# Which optional parts this build installs, for the install and package
# tests; qz-packaged builds everything that the packages hold.
set(QZ_INSTALLED_PARTS "")
add_custom_target(qz-packaged)
add_dependencies(qz-packaged QzProducerGEV QzCameraControl gentl-grab)

# share/doc/<package>/copyright and changelog.gz of one component: the
# version has no Debian revision, and such a package's changelog is named
# changelog.gz, not changelog.Debian.gz.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
string(TIMESTAMP QZ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/doc/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/doc/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
function(qz_install_package_docs package component)
  install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()

# Strips an installed binary of a component, its debug information going to
# lib/debug (where the build type has any).
set(QZ_STRIP_INSTALLED OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND CMAKE_OBJCOPY AND CMAKE_STRIP)
  set(QZ_STRIP_INSTALLED ON)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/StripInstalled.cmake.in
    ${CMAKE_BINARY_DIR}/StripInstalled.cmake @ONLY)
endif()
function(qz_strip_binaries component)
  if(QZ_STRIP_INSTALLED)
    set(code "include(\"${CMAKE_BINARY_DIR}/StripInstalled.cmake\")\n")
    foreach(binary IN LISTS ARGN)
      string(APPEND code "qz_strip_installed(\"${binary}\")\n")
    endforeach()
    install(CODE "${code}" COMPONENT ${component})
  endif()
endfunction()

# runtime
install(TARGETS QzProducerGEV QzCameraControl LIBRARY DESTINATION ${QZ_GENTL_DIR} COMPONENT runtime)
install(TARGETS gentl-grab RUNTIME DESTINATION bin COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/GenTL.h DESTINATION include/qzproducergev COMPONENT runtime)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ProfileSnippet.cmake.in
  ${CMAKE_BINARY_DIR}/ProfileSnippet.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/ProfileSnippet.cmake COMPONENT runtime)
include(${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake)
if(QZ_MAN_PAGE)
  install(FILES ${QZ_MAN_PAGE} DESTINATION share/man/man1 COMPONENT runtime)
  list(APPEND QZ_INSTALLED_PARTS manpage)
  add_dependencies(qz-packaged gentl-grab-man)
endif()
qz_install_package_docs(qzproducergev runtime)
qz_strip_binaries(runtime
  ${QZ_GENTL_DIR}/$<TARGET_FILE_NAME:QzProducerGEV>
  ${QZ_GENTL_DIR}/$<TARGET_FILE_NAME:QzCameraControl>
  bin/$<TARGET_FILE_NAME:gentl-grab>)

# qz_install_optional(<target> <component> <folder>): a library of an
# optional package, with its documents and debug file, where it is built.
function(qz_install_optional target component folder)
  if(NOT TARGET ${target})
    return()
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${folder} COMPONENT ${component})
  qz_install_package_docs(qzproducergev-${component} ${component})
  qz_strip_binaries(${component} ${folder}/$<TARGET_FILE_NAME:${target}>)
  set(QZ_INSTALLED_PARTS ${QZ_INSTALLED_PARTS} ${component} PARENT_SCOPE)
  add_dependencies(qz-packaged ${target})
endfunction()
qz_install_optional(QzGigeBackend gige ${QZ_GENTL_DIR})
qz_install_optional(QzGrabGenApi genapi ${QZ_LIBRARY_DIR}/qzproducergev)
qz_install_optional(QzGrabServe serve ${QZ_LIBRARY_DIR}/qzproducergev)
