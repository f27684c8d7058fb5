# The old-release rows from the first program of a root image.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(compatinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/compat_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/compat_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME compat_board.old_rows_beside_current_calls
    COMMAND python3 ${d}/host/compat_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/compatinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/compat_board_images)
endif()
# The release-5.0 routing family through its kernel entry points.
zorvex_ktest(rtsock50_test SOURCES ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc ${d}/rtsock50_test.cc
  LIBS compat_rtsock50 net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Old access rights into control messages: edges and a bounded fuzz.
zorvex_ktest(compat_accrights_fuzz_test SOURCES ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
    ${d}/common/compat_accrights_fuzz_test.cc ${PROJECT_SOURCE_DIR}/compat/common/compat_accrights.cc
  LIBS net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Old interface requests: the room an old command's request has.
zorvex_ktest(compat_if_test SOURCES ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
    ${d}/common/compat_if_test.cc ${PROJECT_SOURCE_DIR}/compat/common/compat_if.cc
  LIBS net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The release-5.0 routing socket from an old program on the board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_rt50_board_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(rt50prog ARM ${CMAKE_SOURCE_DIR}/tests/compat/rt50_prog.c
    ${CMAKE_SOURCE_DIR}/tests/net/board/rt_sys.S)
  add_test(NAME compat_board.release_50_routing_socket_from_an_old_program
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/compat/host/rt50_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/rt50prog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
endfunction()
cmake_language(DEFER CALL zorvex_rt50_board_tests)
# The release-4.3 calls through their entry points on tmpfs.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(compat_43_test SOURCES ${d}/common/compat_43_test.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_43.cc
    LIBS kern_sysctl_base tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
# Emulation roots and interpreter lookup over the test file system.
function(zorvex_compat_exec_test)
  zorvex_ktest(compat_exec_test SOURCES ${PROJECT_SOURCE_DIR}/tests/compat/common/compat_exec_test.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_exec.cc
    LIBS ${VFS_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_compat_exec_test)
# The calls of earlier releases by number, on the twin image that has the
# System V facilities.
function(zorvex_oldrel_board_test)
  if(NOT ZORVEX_ROOT_IMAGE)
    return()
  endif()
  zorvex_userprog(oldrelinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/oldrel_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/oldrel_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME compat_board.earlier_release_calls_by_number
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/compat/host/oldrel_boot_test.py
      $<TARGET_FILE:zorvex-DE2120-wd0e-sysvipc> ${ZORVEX_USERPROG_DIR}/oldrelinit.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/oldrel_board_images)
  set_tests_properties(compat_board.earlier_release_calls_by_number PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_oldrel_board_test)
# The converters of the old file, memory and process calls alone.
zorvex_ktest(compat_conv_test SOURCES ${d}/common/compat_conv_test.cc
    ${PROJECT_SOURCE_DIR}/compat/common/compat_conv.cc)
# Random old records through the converters, each within its own record.
zorvex_ktest(compat_records_fuzz_test SOURCES ${d}/common/compat_records_fuzz_test.cc
    ${PROJECT_SOURCE_DIR}/compat/common/compat_conv.cc
    ${PROJECT_SOURCE_DIR}/compat/common/compat_sig.cc
    ${PROJECT_SOURCE_DIR}/compat/common/compat_ipc.cc
    ${PROJECT_SOURCE_DIR}/compat/common/tty_43.cc
  LIBS kern_syscall kern_tty sig_env kern_sig proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Release-5.0 entropy and clock-control commands against recording devices.
zorvex_ktest(compat_dev_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/compat_dev_test.cc
    ${PROJECT_SOURCE_DIR}/compat/common/compat_dev.cc
  LIBS proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf)
# The old file-system rows on tmpfs: records, the mount list, directory
# records, device nodes.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(compat_vfs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/compat_vfs_test.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_vfs.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_exec.cc
    LIBS kern_sysctl_base tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
# The old interprocess calls against recording facilities.
zorvex_ktest(compat_ipc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/compat_ipc_test.cc
    ${PROJECT_SOURCE_DIR}/compat/common/compat_ipc.cc
  LIBS kern_syscall proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
    sync_env kern_sync arch_arm kern_prf)
# The release-4.3 socket calls on local sockets over tmpfs.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(compat_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/compat_socket_test.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_socket.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_accrights.cc
    LIBS net_if kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
# The file, limit and name calls of releases 0.9 to 4.3 on tmpfs.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(compat_files_standins SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/common/compat_files_standins.cc)
  zorvex_ktest(compat_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/compat_files_test.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_files.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_conv.cc
    LIBS compat_files_standins kern_sysctl_base tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
      devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
      kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock
      kern_time)
  # The stand-ins come first and take the place of the libraries' calls.
  target_link_options(compat_files_test PRIVATE -Wl,--allow-multiple-definition)
endif()
# The old rows of the module "compat" on tmpfs, and the module itself.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(compat_mod_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/compat_mod_test.cc
    LIBS compat_files_standins compat_common kern_event kern_mqueue kern_aio kern_tty kern_kobj
      kern_sysctl_base net_if kern_socket kern_uipc kern_sig tmpfs_env vfs_syscalls tmpfs
      kern_syscall kern_vfs devsw_none kern_autoconf kern_module kern_proc secmodel uvm_env
      pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
      arch_arm kern_prf time_testclock kern_time)
  target_link_options(compat_mod_test PRIVATE -Wl,--allow-multiple-definition)
endif()
