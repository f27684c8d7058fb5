# The image writer's images as The Sleuth Kit reads them.
find_program(ZORVEX_FLS fls)
if(ZORVEX_FLS)
  add_test(NAME ffs_images_sleuthkit
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_images.py)
endif()

set(FFS_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/ufs/ffs)
add_custom_command(OUTPUT ${FFS_GEN}/ffs_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FFS_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_ffs_vectors.py ${FFS_GEN}/ffs_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_ffs_vectors.py ${CMAKE_CURRENT_LIST_DIR}/mkffs.py)
zorvex_ktest(ffs_format_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_format_test.cc ${FFS_GEN}/ffs_vectors.inc
  LIBS ffs_format kern_prf tsup_levels_stubs)
target_include_directories(ffs_format_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
# Random damage to superblocks and group headers, a bounded number of rounds.
zorvex_ktest(ffs_fuzz_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_fuzz_test.cc ${FFS_GEN}/ffs_vectors.inc
  LIBS ffs_format kern_prf tsup_levels_stubs)
target_include_directories(ffs_fuzz_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)

# Whole images on an in-memory device.
set(FFS_IMAGES "")
foreach(kind ufs1 ufs1old ufs2)
  add_custom_command(OUTPUT ${FFS_GEN}/${kind}.img
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FFS_GEN}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/mkffs.py ${kind} ${FFS_GEN}/${kind}.img
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mkffs.py)
  list(APPEND FFS_IMAGES ${FFS_GEN}/${kind}.img)
endforeach()
add_custom_target(ffs_test_images DEPENDS ${FFS_IMAGES})
zorvex_ktest(ffs_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_load_test.cc
  LIBS ffs_load ffs_format kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/ffs_image.cc)
target_compile_definitions(ffs_load_tests PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
add_dependencies(ffs_load_tests ffs_test_images)

# Mounted file systems on the test block device.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  zorvex_kernel_library(ffs_check SOURCES ${d}/ffs_check.cc DEPS ffs)
  zorvex_kernel_library(ffs_env SOURCES ${d}/ffs_env.cc DEPS tsup_fs ffs_check ffs bio_env)
  set(FFS_TEST_LIBS ffs_env ffs_check ffs ffs_load ffs_format ufs bio_env vfs_env kern_vfs devsw_none
    kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  get_filename_component(FFS_ARM_TEST_DIR ${d}/../../arch/arm ABSOLUTE)
  set(FFS_TEST_HOST ${FFS_ARM_TEST_DIR}/host/tpic_model.cc ${d}/host/ffs_image.cc)
  zorvex_ktest(ffs_mount_test SOURCES ${d}/ffs_mount_test.cc LIBS kern_disk_vnode ${FFS_TEST_LIBS}
    HOST ${FFS_TEST_HOST})
  target_compile_definitions(ffs_mount_test PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_mount_test ffs_test_images)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ffs_vfs_fuzz_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_vfs_fuzz_test.cc
    LIBS ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST})
  target_compile_definitions(ffs_vfs_fuzz_test PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_vfs_fuzz_test ffs_test_images)
endif()

# Allocation on a file system loaded through the buffer cache without a
# mount, checked by our consistency checker and fsstat.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  zorvex_kernel_library(ffs_alloc_env SOURCES ${d}/ffs_alloc_env.cc DEPS tsup_fs ffs bio_env)
  zorvex_ktest(ffs_alloc_tests SOURCES ${d}/ffs_alloc_test.cc
    LIBS ffs_alloc_env ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST} ${d}/host/ffs_check_host.cc)
  zorvex_ktest(ffs_write_tests SOURCES ${d}/ffs_write_test.cc
    LIBS ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST} ${d}/host/ffs_check_host.cc)
  target_compile_definitions(ffs_write_tests PRIVATE ZORVEX_FFS_TEST_DIR="${d}"
    ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_write_tests ffs_test_images)
  zorvex_ktest(ffs_workload_tests SOURCES ${d}/ffs_workload_test.cc
    LIBS vfs_syscalls ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST} ${d}/host/ffs_check_host.cc)
  target_compile_definitions(ffs_workload_tests PRIVATE ZORVEX_FFS_TEST_DIR="${d}"
    ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_workload_tests ffs_test_images)
  target_compile_definitions(ffs_alloc_tests PRIVATE ZORVEX_FFS_TEST_DIR="${d}"
    ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_alloc_tests ffs_test_images)
endif()
# Through the mount call, with a device node on a tmpfs root.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ffs_mount_call_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_mount_call_test.cc
    LIBS tsup_fs ffs ffs_load ffs_format ufs tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${FFS_TEST_HOST})
  target_compile_definitions(ffs_mount_call_test PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_mount_call_test ffs_test_images)
endif()

# The file-system calls of an ARM program on an FFS root.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_userprog(ffsprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/ffs_prog.c)
  zorvex_ktest(ffs_arm_test
    SOURCES ${d}/ffs_arm_test.cc ${d}/ffs_rootmount.cc ${a}/trap_env.cc ${a}/trap_image.cc ${a}/trap_fdout.cc
    LIBS tsup_fs tsup_bio tsup_prog tsup_prog_proc ffs ffs_load ffs_format ufs vfs_syscalls arch_arm_trap kern_syscall kern_vfs devsw_none
      kern_autoconf libprop kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
      sync_env kern_lockobj kern_sync arch_arm kern_prf kern_standins
    HOST ${a}/host/trap_prog.cc ${d}/host/ffs_check_host.cc)
  target_compile_definitions(ffs_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}"
    ZORVEX_FFS_TEST_DIR="${d}")
  add_dependencies(ffs_arm_test userprog_ffsprog)
endif()

# Block allocation through the page cache, over the real VM system.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake AND TARGET tmpfs_env)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  zorvex_ktest(ffs_pagealloc_tests SOURCES ${d}/ffs_pagealloc_test.cc
    LIBS tsup_fs tsup_bio genfs_io uvm_ubc uvm_mmap ffs ffs_load ffs_format ufs_balloc ufs ${TMPFS_CALL_LIBS}
    HOST ${d}/host/ffs_check_host.cc)
  target_compile_definitions(ffs_pagealloc_tests PRIVATE ZORVEX_FFS_TEST_DIR="${d}")
endif()
# Journaled mounts: log placement, a journaled workload, a crash replayed.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  zorvex_ktest(ffs_wapbl_tests SOURCES ${d}/ffs_wapbl_test.cc
    LIBS ffs_wapbl kern_wapbl kern_disk_vnode kern_disk vfs_syscalls ${FFS_TEST_LIBS}
    HOST ${FFS_TEST_HOST} ${d}/host/ffs_check_host.cc)
  target_compile_definitions(ffs_wapbl_tests PRIVATE ZORVEX_FFS_TEST_DIR="${d}"
    ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_wapbl_tests ffs_test_images)
endif()
# Snapshots: the image a snapshot file presents, checked by TSK and the
# checker while the file system changes under it.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  zorvex_ktest(ffs_snapshot_tests SOURCES ${d}/ffs_snapshot_test.cc
    LIBS ffs_wapbl kern_wapbl kern_disk_vnode kern_disk vfs_syscalls ${FFS_TEST_LIBS}
    HOST ${FFS_TEST_HOST} ${d}/host/ffs_check_host.cc)
  target_compile_definitions(ffs_snapshot_tests PRIVATE ZORVEX_FFS_TEST_DIR="${d}"
    ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ffs_snapshot_tests ffs_test_images)
endif()
# The file-system snapshot device over a mounted FFS (its test lives with
# the device; it needs the FFS test environment).
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  zorvex_ktest(fss_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/dev/fss/fss_test.cc
    LIBS kern_select dev_fss physio_standins kern_physio kern_event kern_disk_vnode kern_disk
      vfs_syscalls ${FFS_TEST_LIBS}
    HOST ${FFS_TEST_HOST} ${d}/host/ffs_check_host.cc)
  target_compile_definitions(fss_tests PRIVATE ZORVEX_FFS_TEST_DIR="${d}"
    ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(fss_tests ffs_test_images)
endif()
# Journaled FFS on the booted board: an ARM program as init on an FFS root,
# a full run and resets in the middle of the journaled phase.
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_userprog(wapblprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/wapbl_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/wapbl_sys.S)
  function(zorvex_wapbl_boot_tests)
    if(NOT TARGET zorvex-DE2120-wd0e)
      return()
    endif()
    foreach(s journaled_root reset_midway)
      add_test(NAME ffs_wapbl_boot.${s} COMMAND python3
        ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/host/wapbl_boot_test.py
        $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/wapblprog.zorvex.elf
        ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/ffs_check.py
        ${CMAKE_BINARY_DIR}/ffs_wapbl_boot_${s} ${s})
    endforeach()
  endfunction()
  cmake_language(DEFER CALL zorvex_wapbl_boot_tests)
endif()
