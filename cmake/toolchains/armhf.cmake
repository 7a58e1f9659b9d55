# 32-bit ARM Linux (hard-float) with Debian's cross compiler. The tests run
# under qemu-arm. The guest's loader and C library must come from one glibc
# build: with the multiarch runtime installed (libc6:armhf, pulled in by the
# armhf libraries) the guest's root is the host's own, whose loader cache
# also points at that runtime; otherwise it is the cross toolchain's folder.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QZ_TARGET_TRIPLET arm-linux-gnueabihf)
set(QZ_MULTIARCH arm-linux-gnueabihf)
set(QZ_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

if(EXISTS /lib/ld-linux-armhf.so.3 AND EXISTS /usr/lib/${QZ_MULTIARCH}/libc.so.6)
  set(QZ_GUEST_ROOT /)
else()
  set(QZ_GUEST_ROOT /usr/${QZ_TARGET_TRIPLET})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu cortex-a7 -L ${QZ_GUEST_ROOT})
