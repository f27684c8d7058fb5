# The SCSI bus model: targets and logical units with their command sets,
# for the host adapter models.
zorvex_host_library(sim_scsi SOURCES ${CMAKE_CURRENT_LIST_DIR}/scsi_bus.cc
  ${CMAKE_CURRENT_LIST_DIR}/changer.cc ${CMAKE_CURRENT_LIST_DIR}/scanner.cc DEPS sim_machine)
# The NCR 53C9x (ESP406) controller model over that bus.
zorvex_host_library(sim_ncr53c9x SOURCES ${CMAKE_CURRENT_LIST_DIR}/ncr53c9x_chip.cc
  DEPS sim_scsi sim_machine)
# The AIC-6360 controller model over that bus.
zorvex_host_library(sim_aic6360 SOURCES ${CMAKE_CURRENT_LIST_DIR}/aic6360_chip.cc
  DEPS sim_scsi sim_machine)
