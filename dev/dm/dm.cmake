# The device-mapper's registry of target kinds.
zorvex_kernel_library(dev_dm_target SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_target.cc
  DEPS kern_sync kern_mem libprop)
# The device-mapper: devices, tables, the linear and striped targets.
zorvex_kernel_library(dev_dm SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/device-mapper.cc
  ${CMAKE_CURRENT_LIST_DIR}/dm_core.cc
  ${CMAKE_CURRENT_LIST_DIR}/dm_ioctl.cc
  ${CMAKE_CURRENT_LIST_DIR}/dm_targets.cc
  DEPS dev_dm_target kern_disk kern_disk_vnode kern_physio kern_vfs kern_autoconf libprop)
