# 32-bit ARM Linux (hard-float) with Debian's cross compiler. The tests run
# under qemu-arm with the cross toolchain's libraries as the guest's root, so
# that the guest loader finds libc and libstdc++, also for dlopen.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QZ_TARGET_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-arm -cpu cortex-a7 -L /usr/${QZ_TARGET_TRIPLET})
