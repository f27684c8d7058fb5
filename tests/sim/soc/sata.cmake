# Tests of the Orion SATA controller model and its disks (machine world).
zorvex_host_test(sim_sata_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/sata_test.cc LIBS sim_boards)
