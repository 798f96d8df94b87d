# Cross build for 32-bit x86 Windows with MinGW-w64 (Debian: g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(toolchain_prefix i686-w64-mingw32)
# Debian ships the compiler in two thread models, and the plain name follows
# whichever the system's alternative selects. The POSIX one links winpthreads
# into the executable, which then is another file with other notices: take the
# win32 one by its own name wherever it is installed.
find_program(CONSTMEMBERARRAY_WIN32_CXX NAMES ${toolchain_prefix}-g++-win32 ${toolchain_prefix}-g++)
if(CONSTMEMBERARRAY_WIN32_CXX)
  set(CMAKE_CXX_COMPILER ${CONSTMEMBERARRAY_WIN32_CXX})
else()
  set(CMAKE_CXX_COMPILER ${toolchain_prefix}-g++)
endif()
set(CMAKE_RC_COMPILER ${toolchain_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${toolchain_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest run the built program as it would run on Windows.
find_program(WINE_PROGRAM NAMES wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
