# What `cmake --install` puts where: the producer and its camera library
# together in one GenTL folder, lib/<multiarch>/genicam; gentl-grab in bin;
# the GenTL header in include; the profile snippet that names the GenTL
# folder to consumers. Optimised builds install stripped binaries with their
# debug information in lib/debug (see StripInstalled.cmake.in).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QZ_GENTL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/genicam)
else()
  set(QZ_GENTL_DIR lib/genicam)
endif()
math(EXPR QZ_GENTL_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
set(QZ_GENTL_VARIABLE GENICAM_GENTL${QZ_GENTL_BITS}_PATH)

set(QZ_INSTALLED_BINARIES
  ${QZ_GENTL_DIR}/QzProducerGEV.cti ${QZ_GENTL_DIR}/libQzCameraControl.so bin/gentl-grab)
install(TARGETS QzProducerGEV QzCameraControl LIBRARY DESTINATION ${QZ_GENTL_DIR} COMPONENT runtime)
install(TARGETS gentl-grab RUNTIME DESTINATION bin COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/GenTL.h DESTINATION include COMPONENT runtime)

configure_file(${CMAKE_CURRENT_LIST_DIR}/ProfileSnippet.cmake.in
  ${CMAKE_BINARY_DIR}/ProfileSnippet.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/ProfileSnippet.cmake COMPONENT runtime)

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND CMAKE_OBJCOPY AND CMAKE_STRIP)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/StripInstalled.cmake.in
    ${CMAKE_BINARY_DIR}/StripInstalled.cmake @ONLY)
  set(strip_code "include(\"${CMAKE_BINARY_DIR}/StripInstalled.cmake\")\n")
  foreach(binary IN LISTS QZ_INSTALLED_BINARIES)
    string(APPEND strip_code "qz_strip_installed(\"${binary}\")\n")
  endforeach()
  install(CODE "${strip_code}" COMPONENT runtime)
endif()
