# 32-bit x86 Linux with Debian's cross compiler. The kernel runs the tests
# natively; they start through the cross toolchain's own loader, whose library
# path covers the dependencies and every later dlopen.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QZ_TARGET_TRIPLET i686-linux-gnu)

set(CMAKE_C_COMPILER ${QZ_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QZ_TARGET_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QZ_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not offer the host's libraries to the target build.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QZ_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/${QZ_TARGET_TRIPLET}/lib/ld-linux.so.2
  --library-path /usr/${QZ_TARGET_TRIPLET}/lib)
