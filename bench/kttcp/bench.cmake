# What the kernel TCP device saves: a stream received through its ioctl
# (nothing copied out) against the same stream read into user pages with
# read(2), on the same connected pair in the same run.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_bench(bench_kttcp KERNEL ${CMAKE_CURRENT_LIST_DIR}/kttcp_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/kttcp_bench.cc
    LIBS dev_kttcp kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
  target_link_libraries(bench_kttcp PRIVATE ktest_kern)
endif()

# The same on the booted IQ80321: a host stream over fxp0's TAP into the
# device against read(2) of the same socket by an ARM program, in the same
# run (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_KTTCP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_kttcp_board)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-wd0))
    return()
  endif()
  set(d ${ZORVEX_BENCH_KTTCP_DIR})
  # WARM and MIB as board_bench.py has them.
  zorvex_userprog(kttcpsink ARM ${d}/kttcp_sink.c ${PROJECT_SOURCE_DIR}/tests/dev/kttcp/kttcp_sys.S
    CFLAGS -I${PROJECT_SOURCE_DIR}/tests/netinet DEFINES WARM=16 MIB=256)
  zorvex_bench_script(bench_kttcp_board
    "${d}/board_bench.py $<TARGET_FILE:zorvex-IQ80321-wd0> ${ZORVEX_USERPROG_DIR}/kttcpsink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_kttcp_board)
