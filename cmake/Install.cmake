# What `cmake --install` puts where, by component (one Debian package each,
# cmake/Package.cmake):
#   runtime  the producer and its camera library together in one GenTL
#            folder, lib/<multiarch>/genicam; gentl-grab in bin; the GenTL
#            header in include; the profile snippet that names the GenTL
#            folder to consumers
#   gige     the camera library's GigE backend, libQzGigeBackend.so, beside
#            the camera library (only where the target is built)
#   genapi   gentl-grab's GenApi engine, libQzGrabGenApi.so, in
#            lib/<multiarch>/qzproducergev (only where the target is built)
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

# Which optional parts this build installs, for the install and package tests.
set(QZ_INSTALLED_PARTS "")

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
install(FILES ${PROJECT_SOURCE_DIR}/include/GenTL.h DESTINATION include COMPONENT runtime)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ProfileSnippet.cmake.in
  ${CMAKE_BINARY_DIR}/ProfileSnippet.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/ProfileSnippet.cmake COMPONENT runtime)
qz_strip_binaries(runtime
  ${QZ_GENTL_DIR}/$<TARGET_FILE_NAME:QzProducerGEV>
  ${QZ_GENTL_DIR}/$<TARGET_FILE_NAME:QzCameraControl>
  bin/$<TARGET_FILE_NAME:gentl-grab>)

# gige
if(TARGET QzGigeBackend)
  install(TARGETS QzGigeBackend LIBRARY DESTINATION ${QZ_GENTL_DIR} COMPONENT gige)
  qz_strip_binaries(gige ${QZ_GENTL_DIR}/$<TARGET_FILE_NAME:QzGigeBackend>)
  list(APPEND QZ_INSTALLED_PARTS gige)
endif()

# genapi
if(TARGET QzGrabGenApi)
  install(TARGETS QzGrabGenApi LIBRARY DESTINATION ${QZ_LIBRARY_DIR}/qzproducergev COMPONENT genapi)
  qz_strip_binaries(genapi ${QZ_LIBRARY_DIR}/qzproducergev/$<TARGET_FILE_NAME:QzGrabGenApi>)
  list(APPEND QZ_INSTALLED_PARTS genapi)
endif()
