# ISO 9660 over a memory disk, against images xorriso makes.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(cd9660_env SOURCES ${d}/cd9660_env.cc DEPS tsup_fs cd9660 bio_env kern_vfs)
  set(CD9660_TEST_LIBS cd9660_env cd9660 bio_env vfs_env kern_vfs devsw_none kern_autoconf
    libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf)
  zorvex_ktest(cd9660_test SOURCES ${d}/cd9660_test.cc LIBS ${CD9660_TEST_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/iso_img.cc)
  target_compile_definitions(cd9660_test PRIVATE CD9660_HOST_DIR="${d}/host")
  zorvex_ktest(cd9660_fuzz_test SOURCES ${d}/cd9660_fuzz_test.cc LIBS ${CD9660_TEST_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/iso_img.cc)
  target_compile_definitions(cd9660_fuzz_test PRIVATE CD9660_HOST_DIR="${d}/host")
  # The mount call over a block-device node on a tmpfs root.
  zorvex_ktest(cd9660_mount_test SOURCES ${d}/cd9660_mount_test.cc
    LIBS tsup_fs cd9660 kern_disk_vnode tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
      devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
      kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/iso_img.cc)
  target_compile_definitions(cd9660_mount_test PRIVATE CD9660_HOST_DIR="${d}/host")
endif()
# The volume on the booted board's second disk, read by an ARM program.
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(cd9660 ARM ${CMAKE_SOURCE_DIR}/tests/userprog/cd9660_prog.c)
  add_test(NAME cd9660.an_image_on_wd1_reads_as_its_source_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/cd9660_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/cd9660.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/cd9660_images)
  set_tests_properties(cd9660.an_image_on_wd1_reads_as_its_source_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
