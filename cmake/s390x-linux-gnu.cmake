# Cross build for s390x Linux, a big-endian 64-bit machine.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(queue_cross_triple s390x-linux-gnu)
set(queue_cross_emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
