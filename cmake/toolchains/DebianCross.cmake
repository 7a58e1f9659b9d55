# Shared part of the Debian cross toolchains: set CMAKE_SYSTEM_PROCESSOR and
# QZ_TARGET_TRIPLET, then include this file. Compilers, libraries and
# pkg-config files come from the triplet's folders, never from the host.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QZ_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QZ_TARGET_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QZ_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not offer the host's libraries to the target build.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QZ_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
