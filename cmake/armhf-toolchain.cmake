# The board's target: ARMv7, hard float (Debian's armhf), with Debian's cross
# compiler (g++-arm-linux-gnueabihf) and the libraries of the armhf sysroot
# that scripts/armhf-sysroot.sh makes in the dependency cache. The compiler
# keeps its own C library headers and start files; the sysroot gives the
# other libraries, their headers and their CMake and pkg-config files.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes, at every standard container passed by value, that its armhf
# calling convention changed in GCC 7.1: everything here is built by one
# compiler, so the note says nothing and would bury the warnings.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
# Large-file support: 64-bit off_t and ino_t, and the 64-bit calls behind
# readdir, stat, lseek and the like. Without it readdir of the 32-bit C
# library fails at once (EOVERFLOW) in a file system whose entries have
# 64-bit offsets or numbers (ext4's hashed folders), and a file past 2 GiB
# cannot be opened. No library of the sysroot takes an off_t from our code
# (curl and zlib have types of their own for offsets; log4cplus's FileInfo
# and OpenSSL's SSL_sendfile, which do, are not used), and no record that
# crosses a process boundary holds one. 64-bit time_t (_TIME_BITS=64) is
# not set: Debian 12's armhf libraries are built with a 32-bit time_t and
# take it, or struct timeval, in their calls (OpenSSL, libcurl, c-ares,
# log4cplus, libuuid).
string(APPEND CMAKE_C_FLAGS_INIT " -D_FILE_OFFSET_BITS=64")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_FILE_OFFSET_BITS=64")

set(PANEL_ARMHF_SYSROOT "/var/cache/panel-deps/armhf-sysroot" CACHE PATH
    "armhf sysroot (scripts/armhf-sysroot.sh makes it)")
# try_compile and try_run projects read this file again: they need it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PANEL_ARMHF_SYSROOT)
if(NOT EXISTS "${PANEL_ARMHF_SYSROOT}/panel-sysroot.stamp")
  message(FATAL_ERROR "no armhf sysroot in ${PANEL_ARMHF_SYSROOT}: run scripts/install-deps.sh --armhf as root, "
                      "or set PANEL_ARMHF_SYSROOT")
endif()

# Libraries, headers and packages come from the sysroot only; programs run
# at build time are this machine's.
set(CMAKE_FIND_ROOT_PATH "${PANEL_ARMHF_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR}
    "${PANEL_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${PANEL_ARMHF_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${PANEL_ARMHF_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

# Headers of the sysroot's libraries, the target's own folder first (some
# live only there: curl, OpenSSL's configuration); a native Debian compiler
# searches both by itself.
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
      "${PANEL_ARMHF_SYSROOT}/usr/include/arm-linux-gnueabihf" "${PANEL_ARMHF_SYSROOT}/usr/include")
endforeach()

# The libraries the sysroot's libraries need in turn are found there at link
# time, not on this machine.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${PANEL_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf")
endforeach()

# try_run and ctest run armhf programs under the user-mode emulator, with
# the sysroot's libraries. A test (panel_gtest) runs under emulator_run
# instead, which registers the distribution's rule for armhf programs in a
# binfmt_misc of its own, so that the board's programs the test starts run
# under the emulator too.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static -L "${PANEL_ARMHF_SYSROOT}")
set(PANEL_TARGET_EMULATOR_RULE /usr/lib/binfmt.d/qemu-arm.conf)
set(PANEL_TARGET_LIBRARIES "${PANEL_ARMHF_SYSROOT}")
