# Generic page I/O over the real VM system, ext2 images and a block-mapped
# test file system on a memory disk.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(TARGET tmpfs_env)
  zorvex_ktest(genfs_io_test SOURCES ${d}/genfs_io_test.cc ${d}/genfs_env.cc
    LIBS genfs_io uvm_ubc uvm_mmap ext2fs ufs ${TMPFS_CALL_LIBS}
    HOST ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc)
endif()
# The small VM services over the same fixture.
if(TARGET tmpfs_env)
  zorvex_ktest(uvm_services_test SOURCES ${CMAKE_SOURCE_DIR}/tests/uvm/uvm_services_test.cc
    ${d}/genfs_env.cc
    LIBS uvm_device genfs_io uvm_ubc uvm_mmap ext2fs ufs ${TMPFS_CALL_LIBS}
    HOST ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc)
endif()
