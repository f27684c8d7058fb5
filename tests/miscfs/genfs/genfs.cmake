# Generic page I/O over the real VM system, ext2 images and a block-mapped
# test file system on a memory disk.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(TARGET tmpfs_env)
  zorvex_ktest(genfs_io_test SOURCES ${d}/genfs_io_test.cc ${d}/genfs_env.cc
    LIBS tsup_fs tsup_bio ufs_balloc genfs_io uvm_ubc uvm_mmap ext2fs ufs ${TMPFS_CALL_LIBS}
    HOST ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc)
endif()
# The small VM services over the same fixture.
if(TARGET tmpfs_env)
  zorvex_ktest(uvm_services_test SOURCES ${CMAKE_SOURCE_DIR}/tests/uvm/uvm_services_test.cc
    ${d}/genfs_env.cc
    LIBS tsup_fs tsup_bio uvm_device ufs_balloc genfs_io uvm_ubc uvm_mmap ext2fs ufs ${TMPFS_CALL_LIBS}
    HOST ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc)
  # The native core writer over the same fixture.
  zorvex_ktest(core_zorvex_test SOURCES ${CMAKE_SOURCE_DIR}/tests/kern/sig/core_zorvex_test.cc
    ${d}/genfs_env.cc
    LIBS kern_core_zorvex tsup_fs tsup_bio uvm_device ufs_balloc genfs_io uvm_ubc uvm_mmap ext2fs ufs
      ${TMPFS_CALL_LIBS}
    HOST ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc)
  # FAT's fsync over the same fixture, the disk's cache flush answered by the test.
  zorvex_ktest(msdosfs_fsync_tests SOURCES ${CMAKE_SOURCE_DIR}/tests/fs/msdosfs/msdosfs_fsync_test.cc
    ${d}/genfs_env.cc
    LIBS msdosfs_vfs msdosfs msdosfs_base kern_disk_vnode vfs_xattr tsup_fs tsup_bio uvm_device
      ufs_balloc genfs_io uvm_ubc uvm_mmap ext2fs ufs ${TMPFS_CALL_LIBS}
    HOST ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc
      ${CMAKE_SOURCE_DIR}/tests/fs/msdosfs/host/fat_img.cc)
  # Volumes mkfs.fat made, mounted: what mtools wrote read back, what the
  # kernel writes listed and read by mtools and checked by fsck.fat.
  zorvex_ktest(msdosfs_vnops_tests SOURCES ${CMAKE_SOURCE_DIR}/tests/fs/msdosfs/msdosfs_vnops_test.cc
    ${d}/genfs_env.cc
    LIBS msdosfs_vfs msdosfs msdosfs_base kern_disk_vnode vfs_xattr tsup_fs tsup_bio uvm_device
      ufs_balloc genfs_io uvm_ubc uvm_mmap ext2fs ufs ${TMPFS_CALL_LIBS}
    HOST ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc
      ${CMAKE_SOURCE_DIR}/tests/fs/msdosfs/host/fat_img.cc)
endif()
# File and device mappings from ARM programs.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC AND TARGET tmpfs_env)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_userprog(mmap_ext2 ARM ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_ext2_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  zorvex_userprog(mmap_dev ARM ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_dev_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  zorvex_ktest(uvm_mmap_prog_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/uvm/uvm_mmap_prog_test.cc ${d}/genfs_env.cc
      ${a}/trap_env_vm.cc ${a}/trap_image.cc
    LIBS tsup_fs tsup_bio tsup_prog uvm_device uvm_mmap arch_arm_trap ufs_balloc genfs_io uvm_ubc ext2fs ufs ${TMPFS_CALL_LIBS}
    HOST ${a}/host/trap_prog.cc ${CMAKE_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc)
  target_compile_definitions(uvm_mmap_prog_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(uvm_mmap_prog_tests userprog_mmap_ext2 userprog_mmap_dev)
endif()
