# The harness installed with the programs: queue-compare, queue-grade and
# queue-cost on the PATH, and under share/ the sources that the grader builds its
# kit and reference from (the drivers, the harness, the unit tests, the CMake
# files), so that an installed package grades queues with no checkout anywhere.
set(QUEUE_INSTALLED_SOURCE ${CMAKE_INSTALL_DATADIR}/${QUEUE_PACKAGE_NAME}/source)
# The launchers find the sources from their own folder, so the prefix may move.
file(RELATIVE_PATH source_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${QUEUE_INSTALLED_SOURCE})

foreach(entry IN ITEMS "queue-compare=queue_compare.py" "queue-grade=queue_grade.py" "queue-cost=queue_cost.py")
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 TOOL)
  list(GET entry 1 SCRIPT)
  set(SOURCE_FROM_BIN ${source_from_bin})
  configure_file(${PROJECT_SOURCE_DIR}/harness/launcher.sh.in ${CMAKE_BINARY_DIR}/launchers/${TOOL} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/launchers/${TOOL} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES CMakeLists.txt README.md DESTINATION ${QUEUE_INSTALLED_SOURCE})
install(DIRECTORY basic cmake docs driver examples harness io programs queue tests tools
        DESTINATION ${QUEUE_INSTALLED_SOURCE} USE_SOURCE_PERMISSIONS
        PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE)
