# The monitoring class: /dev/sysmon, the task queue, environmental
# sensors and their events, watchdogs and power events.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_sysmon SOURCES ${d}/sysmon.cc ${d}/sysmon_taskq.cc ${d}/sysmon_wdog.cc
  ${d}/sysmon_power.cc
  ${d}/sysmon_envsys.cc ${d}/sysmon_envsys_util.cc ${d}/sysmon_envsys_events.cc
  DEPS kern_autoconf kern_time kern_thread kern_mem kern_sync kern_prf libprop)
zorvex_vnode_if_header(dev_sysmon)
