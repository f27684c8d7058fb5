# ext2 over the test block device, against images mke2fs makes and
# e2fsck and debugfs check.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  get_filename_component(ARM_TEST_DIR ${d}/../../arch/arm ABSOLUTE)
  zorvex_kernel_library(ext2fs_disk SOURCES ${d}/ext2fs_disk.cc DEPS tsup_fs ext2fs kern_vfs)
  zorvex_kernel_library(ext2fs_env SOURCES ${d}/ext2fs_env.cc DEPS ext2fs_disk ext2fs bio_env)
  set(EXT2_TEST_LIBS ext2fs_env ext2fs_disk ext2fs ufs bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf)
  set(EXT2_TEST_HOST ${ARM_TEST_DIR}/host/tpic_model.cc ${d}/host/ext2_img.cc)
  zorvex_ktest(ext2fs_read_test SOURCES ${d}/ext2fs_read_test.cc LIBS ${EXT2_TEST_LIBS}
    HOST ${EXT2_TEST_HOST})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ext2fs_mount_test SOURCES ${d}/ext2fs_mount_test.cc LIBS tsup_fs ${EXT2_TEST_LIBS}
    HOST ${EXT2_TEST_HOST})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ext2fs_attr_test SOURCES ${d}/ext2fs_attr_test.cc LIBS ${EXT2_TEST_LIBS}
    HOST ${EXT2_TEST_HOST})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ext2fs_fuzz_test SOURCES ${d}/ext2fs_fuzz_test.cc LIBS ${EXT2_TEST_LIBS}
    HOST ${EXT2_TEST_HOST})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ext2fs_write_test SOURCES ${d}/ext2fs_write_test.cc LIBS ${EXT2_TEST_LIBS}
    HOST ${EXT2_TEST_HOST})
endif()
# The mount call and the file system calls from an ARM program, over the
# real VM system with tmpfs as root.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake AND EXISTS ${PROJECT_SOURCE_DIR}/fs/tmpfs)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  if(ZORVEX_ARM_CC)
    set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
    zorvex_userprog(ext2 ARM ${d}/ext2_prog.c ${d}/ext2_sys.S)
    zorvex_ktest(ext2fs_arm_test
      SOURCES ${d}/ext2fs_arm_test.cc ${a}/trap_env_vm.cc ${a}/trap_image.cc
      LIBS tsup_bio tsup_prog arch_arm_trap ext2fs_disk ext2fs ufs tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
        devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop
        arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
      HOST ${a}/host/trap_prog.cc ${d}/host/ext2_img.cc)
    target_compile_definitions(ext2fs_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
    add_dependencies(ext2fs_arm_test userprog_ext2)
  endif()
endif()
