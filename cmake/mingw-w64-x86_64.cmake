# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads
# flavour: g++-mingw-w64-x86-64-posix), e.g.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEMTO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEMTO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEMTO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEMTO_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw sysroot and from the prefix the
# build script fills; programs (code generators, tests) from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEMTO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
