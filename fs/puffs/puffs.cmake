# puffs: the wire records and their checks.
zorvex_kernel_library(puffs_proto SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_proto.cc DEPS kern_prf)
zorvex_vnode_if_header(puffs_proto)
