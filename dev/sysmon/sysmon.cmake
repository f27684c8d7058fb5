# The monitoring class: /dev/sysmon and the task queue.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_sysmon SOURCES ${d}/sysmon.cc ${d}/sysmon_taskq.cc
  DEPS kern_thread kern_mem kern_sync kern_prf)
