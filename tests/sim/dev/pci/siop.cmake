# The Symbios model running the siop driver's SCRIPTS against a disk.
zorvex_host_test(sim_siop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/siop_test.cc
  LIBS sim_siop)
add_dependencies(sim_siop_test siop_scripts)
target_include_directories(sim_siop_test PRIVATE ${CMAKE_BINARY_DIR}/gen)
# The same model as a 53c1010-66 running the esiop driver's SCRIPTS.
zorvex_host_test(sim_esiop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/esiop_test.cc
  LIBS sim_siop)
add_dependencies(sim_esiop_test esiop_scripts)
target_include_directories(sim_esiop_test PRIVATE ${CMAKE_BINARY_DIR}/gen)
