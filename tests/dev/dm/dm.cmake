# The device-mapper's registry of target kinds through its entry points.
zorvex_ktest(dm_target_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_target_test.cc
  LIBS dev_dm_target libprop kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The device-mapper's device list, table pairs and shared disks, the linear
# and striped targets over stand-in disks that log each request, and the
# commands of the control ioctl, and requests cut at the table's segments.
zorvex_ktest(dm_targets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_targets_test.cc
  ${CMAKE_SOURCE_DIR}/dev/dm/dm_core.cc ${CMAKE_SOURCE_DIR}/dev/dm/dm_targets.cc
  ${CMAKE_SOURCE_DIR}/dev/dm/dm_ioctl.cc ${CMAKE_SOURCE_DIR}/dev/dm/device-mapper.cc
  LIBS dev_dm_target libprop kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(dm_targets_test)
