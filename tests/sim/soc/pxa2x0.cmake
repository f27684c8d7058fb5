# Tests of the PXA2x0 model alone (machine world): the OS timer against
# virtual time, GPIO edges and their sources, DMA descriptor chains and bus
# errors, the UARTs' unit enable, and the registers no driver may touch.
zorvex_host_test(sim_pxa2x0_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/pxa2x0_test.cc
  LIBS sim_boards sim_pxa2x0)
