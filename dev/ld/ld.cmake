# The logical-disk front end: label, queue and throttle, dumps and
# detaching for back ends that take whole requests.
zorvex_kernel_library(dev_ld SOURCES ${CMAKE_CURRENT_LIST_DIR}/ld.cc
  DEPS arch_arm_disksubr kern_disk kern_physio kern_autoconf libprop)
zorvex_vnode_if_header(dev_ld)
