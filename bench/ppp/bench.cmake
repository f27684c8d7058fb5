# PPP Deflate packets per second and ratio against python's zlib.
zorvex_bench(bench_ppp_deflate KERNEL ${CMAKE_CURRENT_LIST_DIR}/deflate_work.cc
    ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/deflate_bench.cc
  LIBS net_ppp_deflate net_ppp_comp net_if kern_uipc proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf)
target_link_libraries(bench_ppp_deflate PRIVATE ktest_kern)
# UDP goodput across ppp0 on com1 at 115,200 baud against the line rate.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PPP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ppp_goodput)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(pppbenchprog ARM ${PROJECT_SOURCE_DIR}/tests/net/board/ppp_prog.c
    ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_bench_script(bench_ppp_goodput
    "${ZORVEX_BENCH_PPP_DIR}/ppp_goodput_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/pppbenchprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ppp_goodput)
