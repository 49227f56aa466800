# Cross build for arm64 Linux.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(queue_cross_triple aarch64-linux-gnu)
set(queue_cross_emulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
