# 32-bit x86 Linux with Debian's cross compiler. The kernel runs the tests
# natively; they start through the cross toolchain's own loader, whose library
# path (the toolchain's runtime, then the i386 multiarch libraries) covers the
# dependencies and every later dlopen.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QZ_TARGET_TRIPLET i686-linux-gnu)
set(QZ_MULTIARCH i386-linux-gnu)
set(QZ_DEBIAN_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/${QZ_TARGET_TRIPLET}/lib/ld-linux.so.2
  --library-path /usr/${QZ_TARGET_TRIPLET}/lib:/usr/lib/${QZ_MULTIARCH})
