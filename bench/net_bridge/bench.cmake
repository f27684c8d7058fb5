# Address-table lookups of the bridge at its default limit of 100
# entries against a host hash map of the same addresses.
zorvex_bench(bench_net_bridge KERNEL ${CMAKE_CURRENT_LIST_DIR}/bridge_work.cc
    ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/bridge_bench.cc
  LIBS net_bridge net_if time_testclock kern_time kern_uipc proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
# Frames bridged between two tap members on the booted board, against the
# host's own bridge between two TAPs; a script in the benchmark directory,
# as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_BRIDGE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_bridge_pps)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_BRIDGE_DIR})
  # 400,000 took the board 0.15 s, under the shortest phase a figure may
  # rest on.
  set(frames 1200000)
  zorvex_userprog(bridgeppsbench ARM ${b}/bridge_pps_prog.c ${b}/bridge_pps_sys.S
    DEFINES FRAMES=${frames})
  zorvex_bench_script(bench_net_bridge_pps
    "${b}/bridge_pps.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/bridgeppsbench.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${frames}")
  # mvgbe0 and a USB adapter bridged between two host namespaces, against
  # the host's bridge between the same two; the board program is the two
  # ports' one of tests/net/board.
  zorvex_bench_script(bench_net_bridge_ports_pps
    "${b}/bridge_ports_pps.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/bridgeprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py 5000")
endfunction()
cmake_language(DEFER CALL zorvex_bench_bridge_pps)
