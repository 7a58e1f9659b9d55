# Shared part of the Debian cross toolchains: set CMAKE_SYSTEM_PROCESSOR,
# QZ_TARGET_TRIPLET (the cross compiler's prefix) and QZ_MULTIARCH (Debian's
# folder name for the target's libraries), then include this file.
# Compilers and the C and C++ runtimes come from the cross toolchain's folder
# /usr/<triplet>; other target libraries (Aravis, libpng: multiarch packages
# such as libaravis-dev:armhf) from /usr/lib/<multiarch>, never from the host.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QZ_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QZ_TARGET_TRIPLET}-g++)

# "/" with the target's library architecture reaches /usr/lib/<multiarch>
# and the shared /usr/include of multiarch packages; the host's libraries
# live in another architecture's folder and are not searched.
set(CMAKE_LIBRARY_ARCHITECTURE ${QZ_MULTIARCH})
set(CMAKE_FIND_ROOT_PATH /usr/${QZ_TARGET_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not offer the host's libraries to the target build.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QZ_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
