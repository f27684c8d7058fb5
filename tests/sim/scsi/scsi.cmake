# The SCSI bus model (machine world): its disk against a host image, the
# negotiation answers, queueing and the faults.
zorvex_host_test(sim_scsi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/scsi_bus_test.cc LIBS sim_scsi)
# The medium changer model: its pages, element status, movement and tags.
zorvex_host_test(sim_scsi_changer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/changer_test.cc
  LIBS sim_scsi)
