# 32-bit Windows build with Debian's mingw-w64 (g++-mingw-w64-i686), against
# the Windows SDK headers and import libraries that mingw-w64 ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Declarations of Windows 8 (video rotation and the other newer Media
# Foundation attributes); nothing the library calls needs more than Windows 7.
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602)
