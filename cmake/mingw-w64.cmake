# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-build of the 64-bit Windows programs with Debian's mingw-w64 (POSIX thread model).
# Programs link the runtime statically, so each .exe runs on its own; the tests run under
# Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 64-bit Windows only keeps stacks 16-byte aligned: AVX2 values spilled to the stack are
# moved with unaligned instructions, which cost nothing on aligned data.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# The main thread searches in the benchmark and the evaluation run: it gets the stack of the
# started threads (THREAD_STACK_BYTES, 16 MB) instead of the 2 MB default.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--stack,16777216")

find_program(TARVOLIN_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(TARVOLIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVOLIN_WINE})
endif()
