# The RAID pseudo-disk: driver, labels, layouts and the access engine.
# The layouts stand alone: they only compute.
zorvex_kernel_library(dev_raidframe_layout SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_layout.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_array2d.cc)
# The DAG engine: stripe maps, DAGs, their builders and selection; it
# reaches components only through the array's request routine.
zorvex_kernel_library(dev_raidframe_dag SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rf_map.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_dag.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_nwayxor.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_pools.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_dagbuild.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_stripelocks.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_autosets.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_diskqueue.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_acctrace.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_tunables.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_reconstruct.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_reconbuffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_reconmap.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_psstatus.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_debug.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_shutdown.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_parity.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_copyback.cc
  DEPS dev_raidframe_layout)
# Component labels and parity maps on the components' reserved areas.
zorvex_kernel_library(dev_raidframe_label SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rf_label.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_paritymap.cc
  DEPS dev_raidframe_dag)
zorvex_kernel_library(dev_raidframe SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rf_driver.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_engine.cc
  ${CMAKE_CURRENT_LIST_DIR}/rf_autoconfig.cc
  DEPS dev_raidframe_label dev_raidframe_dag dev_raidframe_layout dev_dkwedge kern_disk kern_disk_vnode kern_physio kern_vfs kern_thread kern_autoconf libprop)
