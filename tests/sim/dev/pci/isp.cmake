# The ISP model's 24xx behind its switch, driven by mailbox commands.
zorvex_host_test(sim_isp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/isp_test.cc
  LIBS sim_isp)
