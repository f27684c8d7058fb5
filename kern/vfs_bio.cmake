# The buffer cache and the I/O request record, the buffers of vnodes and
# device vnodes, and file-system transactions: part of the VFS library.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_sources(kern_vfs
  ${d}/vfs_bio.cc
  ${d}/vfs_bio_rw.cc
  ${d}/vfs_subr_buf.cc
  ${d}/vfs_trans.cc)
# Device vnodes reach their drivers through the device switches.
target_link_libraries(kern_vfs PUBLIC kern_autoconf)
target_link_libraries(kern_vfs_image PUBLIC kern_autoconf_image)
