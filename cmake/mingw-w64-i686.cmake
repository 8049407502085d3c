# Windows 32-bit (preset windows-x86), the build the program's users run.
set(MINGW_W64_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

find_program(WINE32 NAMES wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE32})
