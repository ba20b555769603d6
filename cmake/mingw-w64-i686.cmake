# Cross build for 32-bit Windows with Debian's mingw-w64 g++: the control for 32-bit hosts, which
# the 64-bit build makes beside its own (src/activex).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
