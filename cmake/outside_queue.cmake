# A queue under test: QUEUE_SOURCES replaces queue/queue.cpp in queue-int,
# queue-str, queue-rec and every test of the generic queue; INTQ_SOURCES replaces
# basic/intq.cpp in queue-basic and its tests. C or C++ sources; relative paths
# are taken from the project's top directory. QUEUE_INCLUDE_DIRS are searched
# when those sources are compiled.
set(QUEUE_SOURCES "" CACHE STRING "Sources of a generic queue under test, in place of queue/queue.cpp")
set(INTQ_SOURCES "" CACHE STRING "Sources of an integer value queue under test, in place of basic/intq.cpp")
set(QUEUE_INCLUDE_DIRS "" CACHE STRING "Include directories of the queue sources under test")

# The sources named in the variable, as absolute paths; a missing one stops the configuration.
function(outside_queue_sources variable result)
  set(sources "")
  foreach(source IN LISTS ${variable})
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(FATAL_ERROR "${variable}: no such file: ${source}")
    endif()
    list(APPEND sources "${path}")
  endforeach()
  set(${result} "${sources}" PARENT_SCOPE)
endfunction()

outside_queue_sources(QUEUE_SOURCES queue_outside_sources)
outside_queue_sources(INTQ_SOURCES intq_outside_sources)
set(queue_include_dirs "")
foreach(dir IN LISTS QUEUE_INCLUDE_DIRS)
  get_filename_component(path "${dir}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  list(APPEND queue_include_dirs "${path}")
endforeach()

# C is needed for C sources under test, and for the test that the two interfaces
# compile as C; a cross build checks that only when its toolchain names a C compiler.
set(queue_outside_c_sources ${queue_outside_sources} ${intq_outside_sources})
list(FILTER queue_outside_c_sources INCLUDE REGEX "\\.c$")
if(queue_outside_c_sources)
  enable_language(C)
elseif(BUILD_TESTING AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_C_COMPILER))
  include(CheckLanguage)
  check_language(C)
  if(CMAKE_C_COMPILER)
    enable_language(C)
  endif()
endif()

# The library NAME from DEFAULT_SOURCE, or from the sources under test.
function(add_queue_library name default_source outside_sources)
  if(outside_sources)
    add_library(${name} STATIC ${outside_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${queue_include_dirs})
  else()
    add_library(${name} STATIC ${default_source})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    queue_optimise_programs(${name})
  endif()
endfunction()

# A build with a queue under test is for finding that queue's faults, not for
# speed: it carries debugging information, so that every report names functions
# and lines, and, where the compiler has them, AddressSanitizer (with
# LeakSanitizer) and UndefinedBehaviorSanitizer on every target.
set(queue_under_test OFF)
if(queue_outside_sources OR intq_outside_sources)
  set(queue_under_test ON)
endif()
# All code of the build sees which queue is under test, so that every part of a
# program reads one meaning of driver/command_watch.h: the drivers then check it
# after every command and need nothing beyond the interface of its header (no for_each).
if(queue_outside_sources)
  add_compile_definitions(QUEUE_UNDER_TEST)
endif()
if(intq_outside_sources)
  add_compile_definitions(INTQ_UNDER_TEST)
endif()
option(QUEUE_UNDER_TEST_SANITIZE "With a queue under test, build with ASan, LSan and UBSan where the compiler has them" ON)
set(queue_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
# Every target is sanitized: asked for with QUEUE_SANITIZE or QUEUE_FUZZ, or by default with a queue under test.
set(queue_sanitized OFF)
if(QUEUE_SANITIZE OR QUEUE_FUZZ)
  set(queue_sanitized ON)
endif()
if(queue_under_test)
  # DWARF 4: the valgrind of Debian 12 gives up on the DWARF 5 that clang 14 writes.
  add_compile_options(-g -gdwarf-4 -fno-omit-frame-pointer)
  set(sanitizer_names "AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer")
  if(queue_sanitized)
    message(STATUS "Queue under test: built with ${sanitizer_names} (QUEUE_SANITIZE or QUEUE_FUZZ is on)")
  elseif(NOT QUEUE_UNDER_TEST_SANITIZE)
    message(STATUS "Queue under test: built without sanitizers (QUEUE_UNDER_TEST_SANITIZE is OFF)")
  elseif(CMAKE_CROSSCOMPILING)
    message(STATUS "Queue under test: built without sanitizers: they do not run under a cross build's emulator")
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS ${queue_sanitizer_flags})
    set(CMAKE_REQUIRED_LINK_OPTIONS ${queue_sanitizer_flags})
    check_cxx_source_compiles("int main() { return 0; }" QUEUE_CXX_HAS_SANITIZERS)
    set(sanitizers_found ${QUEUE_CXX_HAS_SANITIZERS})
    set(compiler ${CMAKE_CXX_COMPILER})
    if(sanitizers_found AND CMAKE_C_COMPILER_LOADED)
      include(CheckCSourceCompiles)
      check_c_source_compiles("int main(void) { return 0; }" QUEUE_C_HAS_SANITIZERS)
      set(sanitizers_found ${QUEUE_C_HAS_SANITIZERS})
      set(compiler ${CMAKE_C_COMPILER})
    endif()
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(sanitizers_found)
      set(queue_sanitized ON)
      add_compile_options(${queue_sanitizer_flags})
      add_link_options(${queue_sanitizer_flags})
      message(STATUS "Queue under test: built with ${sanitizer_names} (-DQUEUE_UNDER_TEST_SANITIZE=OFF for a plain build)")
    else()
      message(STATUS "Queue under test: built without sanitizers: ${compiler} cannot build and link ${queue_sanitizer_flags}")
    endif()
  endif()
endif()

# Link-time optimisation buys a sanitized build nothing it is for, and costs
# each sanitized program's link 2 s of processor time instead of a fraction of one:
# the link compiles the drivers again, instrumented. The plain copies keep it,
# for the cost step compares their figures with the reference's.
if(queue_sanitized)
  set(QUEUE_LTO OFF)
endif()

# A sanitized build with a queue under test also makes plain copies of the four
# programs and the allocation harness in unsanitized/, built with the rest: valgrind
# cannot run sanitized programs. The copies are a build of the same sources with
# the same queue options, and sanitizers off.
set(queue_unsanitized_copies "")
if(queue_under_test AND queue_sanitized AND NOT CMAKE_CROSSCOMPILING)
  set(queue_unsanitized_copies ${CMAKE_BINARY_DIR}/unsanitized)
  set(copy_cache_args
      -DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER}
      -DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
      -DCMAKE_CXX_STANDARD:STRING=${CMAKE_CXX_STANDARD}
      -DCMAKE_EXE_LINKER_FLAGS:STRING=${CMAKE_EXE_LINKER_FLAGS}
      -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
      -DQUEUE_SOURCES:STRING=${QUEUE_SOURCES}
      -DINTQ_SOURCES:STRING=${INTQ_SOURCES}
      -DQUEUE_INCLUDE_DIRS:STRING=${QUEUE_INCLUDE_DIRS}
      -DQUEUE_WERROR:BOOL=${QUEUE_WERROR}
      -DQUEUE_SANITIZE:BOOL=OFF
      -DQUEUE_FUZZ:BOOL=OFF
      -DQUEUE_UNDER_TEST_SANITIZE:BOOL=OFF
      -DBUILD_TESTING:BOOL=OFF)
  if(CMAKE_C_COMPILER_LOADED)
    list(APPEND copy_cache_args -DCMAKE_C_COMPILER:FILEPATH=${CMAKE_C_COMPILER} -DCMAKE_C_FLAGS:STRING=${CMAKE_C_FLAGS})
  endif()
  include(ExternalProject)
  ExternalProject_Add(unsanitized_copies
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${queue_unsanitized_copies}
    PREFIX ${CMAKE_BINARY_DIR}/unsanitized-build
    CMAKE_CACHE_ARGS ${copy_cache_args}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endif()

# The queue libraries and every executable of this build, with their output
# files, for the grader (harness/queue_harness/grade_build.py): it builds other queues' sources alone and
# relinks the executables that link a queue library with them in its place.
function(outside_queue_collect_executables dir result)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  foreach(subdir IN LISTS subdirs)
    outside_queue_collect_executables(${subdir} more)
    list(APPEND found ${more})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(outside_queue_write_targets)
  outside_queue_collect_executables(${PROJECT_SOURCE_DIR} executables)
  set(entries "")
  foreach(target IN LISTS executables)
    get_target_property(dir ${target} BINARY_DIR)
    list(APPEND entries "{\"name\": \"${target}\", \"dir\": \"${dir}\", \"file\": \"$<TARGET_FILE:${target}>\"}")
  endforeach()
  list(JOIN entries ",\n  " entries)
  # The tests' sanitizer options, which the unit tests are run with.
  set(environment "")
  if(BUILD_TESTING)
    get_directory_property(environment DIRECTORY ${PROJECT_SOURCE_DIR}/tests DEFINITION sanitizer_environment)
  endif()
  set(quoted "")
  foreach(setting IN LISTS environment)
    list(APPEND quoted "\"${setting}\"")
  endforeach()
  list(JOIN quoted ", " quoted)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/queue_targets.json CONTENT
"{\"queue\": \"$<TARGET_FILE:queue>\", \"intq\": \"$<TARGET_FILE:basic_queue>\",
 \"queue_sources\": \"${queue_outside_sources}\", \"intq_sources\": \"${intq_outside_sources}\",
 \"test_environment\": [${quoted}],
 \"executables\": [
  ${entries}]}
")
endfunction()
if(queue_under_test)
  cmake_language(DEFER CALL outside_queue_write_targets)
endif()
