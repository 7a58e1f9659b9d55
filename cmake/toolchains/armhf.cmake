# 32-bit ARM Linux (hard-float) with Debian's cross compiler. The tests run
# under qemu-arm with the cross toolchain's libraries as the guest's root, so
# that the guest loader finds libc and libstdc++, also for dlopen.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QZ_TARGET_TRIPLET arm-linux-gnueabihf)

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
  qemu-arm -cpu cortex-a7 -L /usr/${QZ_TARGET_TRIPLET})
