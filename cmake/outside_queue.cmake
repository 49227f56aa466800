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

# The library NAME from DEFAULT_SOURCE, or from the sources under test. Code that
# links a queue under test sees UNDER_TEST_DEFINITION: it then needs nothing
# beyond the interface of the header (no for_each).
function(add_queue_library name default_source outside_sources under_test_definition)
  if(outside_sources)
    add_library(${name} STATIC ${outside_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${queue_include_dirs})
    target_compile_definitions(${name} INTERFACE ${under_test_definition})
  else()
    add_library(${name} STATIC ${default_source})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    queue_optimise_programs(${name})
  endif()
endfunction()
