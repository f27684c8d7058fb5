# The SCSI bus model: targets and logical units with their command sets,
# for the host adapter models.
zorvex_host_library(sim_scsi SOURCES ${CMAKE_CURRENT_LIST_DIR}/scsi_bus.cc DEPS sim_machine)
