# Windows 64-bit (preset windows-x64).
set(MINGW_W64_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# The 64-bit loader itself: the "wine" script prefers the 32-bit one whenever it is installed.
find_program(WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WINE64 NAMES wine64 wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE64})
