# What the toolchain files beside this one share: a cross build for Linux with
# Debian's cross compilers for the triple queue_cross_triple, whose programs run
# under the user-mode emulator queue_cross_emulator (from qemu-user) when present.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${queue_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${queue_cross_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${queue_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(queue_cross_emulator_path ${queue_cross_emulator})
if(queue_cross_emulator_path)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${queue_cross_emulator_path} -L /usr/${queue_cross_triple})
endif()
