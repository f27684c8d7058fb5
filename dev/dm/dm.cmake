# The device-mapper: devices, tables, the linear and striped targets.
zorvex_kernel_library(dev_dm SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/device-mapper.cc
  ${CMAKE_CURRENT_LIST_DIR}/dm_core.cc
  ${CMAKE_CURRENT_LIST_DIR}/dm_ioctl.cc
  ${CMAKE_CURRENT_LIST_DIR}/dm_targets.cc
  DEPS kern_disk kern_disk_vnode kern_physio kern_vfs kern_autoconf libprop)
