# Cross build for 32-bit arm Linux (armhf), where pointers and size_t are 32 bits wide.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(queue_cross_triple arm-linux-gnueabihf)
set(queue_cross_emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
