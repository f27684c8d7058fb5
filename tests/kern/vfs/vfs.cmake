# The descriptor layer and the VFS core over a small file system in memory.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(vfs_env SOURCES ${d}/vfs_env.cc ${d}/testfs.cc DEPS tsup_vfs kern_vfs)
# Device vnodes reach drivers through the switches of the configuration.
set(VFS_TEST_LIBS vfs_env kern_vfs devsw_none kern_autoconf libprop ${PROC_TEST_LIBS})
zorvex_ktest(vfs_descrip_test SOURCES ${d}/descrip_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_io_test SOURCES ${d}/io_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_vnode_test SOURCES ${d}/vnode_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_lookup_test SOURCES ${d}/lookup_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_lookup_ident_test SOURCES ${d}/lookup_ident_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_mount_test SOURCES ${d}/mount_test.cc LIBS vfs_syscalls ${VFS_TEST_LIBS})

# The calls from an ARM program through the system-call table.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  zorvex_userprog(vfs ARM ${CMAKE_SOURCE_DIR}/tests/userprog/vfs_prog.c)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_ktest(vfs_arm_test
    SOURCES ${d}/vfs_arm_test.cc ${d}/testfs.cc ${a}/trap_env.cc ${a}/trap_image.cc
      ${a}/trap_fdout.cc
    LIBS tsup_prog tsup_prog_proc arch_arm_trap kern_syscall kern_vfs devsw_none kern_autoconf libprop kern_proc secmodel
      thread_env kern_thread kern_mem
      mem_km_fixture sync_env kern_lockobj kern_sync arch_arm kern_prf kern_standins
    HOST ${a}/host/trap_prog.cc)
  target_compile_definitions(vfs_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(vfs_arm_test userprog_vfs)
endif()

# The name-space calls from the first program of ext2 and FFS root images
# on the booted board.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(vfsboard ARM ${CMAKE_SOURCE_DIR}/tests/userprog/vfs_board_prog.c)
  set(script ${CMAKE_CURRENT_LIST_DIR}/host/vfs_board_test.py)
  set(args ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/vfsboard.zorvex.elf
    ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
    ${CMAKE_BINARY_DIR}/vfs_board_images)
  add_test(NAME vfs_board.root_images COMMAND python3 ${script} ${args})
  set_tests_properties(vfs_board.root_images PROPERTIES FIXTURES_SETUP vfs_board_images)
  foreach(fs ext2 ffs)
    add_test(NAME vfs_board.name_space_calls_on_the_booted_board_${fs}
      COMMAND python3 ${script} ${args} ${fs})
    set_tests_properties(vfs_board.name_space_calls_on_the_booted_board_${fs} PROPERTIES
      FIXTURES_REQUIRED vfs_board_images TIMEOUT 300)
  endforeach()
endif()

# Revoked directories held as descriptors, handles, the root and the
# current directory, asked for handles and statistics on the booted board.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(revoke ARM ${CMAKE_SOURCE_DIR}/tests/userprog/revoke_prog.c)
  add_test(NAME vfs_revoke.revoked_directories_answer_errors_and_the_board_goes_on
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/revoke_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/revoke.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(vfs_revoke.revoked_directories_answer_errors_and_the_board_goes_on
    PROPERTIES TIMEOUT 300)
endif()

# The name-space calls with checks of the test's own in place of the
# verified-file ones, the root-changing calls and the time-setting ones, on
# tmpfs with real user pages.
if(TMPFS_CALL_LIBS)
  zorvex_ktest(vfs_file_checks_test SOURCES ${d}/file_checks_test.cc LIBS ${TMPFS_CALL_LIBS})
  zorvex_ktest(vfs_root_calls_test SOURCES ${d}/root_calls_test.cc LIBS ${TMPFS_CALL_LIBS})
  zorvex_ktest(vfs_times_test SOURCES ${d}/times_test.cc LIBS ${TMPFS_CALL_LIBS})
endif()
