# Memory cost of sparse anonymous memory (bytes per touched page).
zorvex_bench(bench_uvm KERNEL ${CMAKE_CURRENT_LIST_DIR}/uvm_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/uvm_bench.cc
  LIBS uvm_env pmap_fixture uvm arch_arm_pmap kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
target_link_libraries(bench_uvm PRIVATE ktest_kern)
# Swap traffic of the booted board against its raw partition (a script;
# bench.sh runs what it finds in bench/). The image is known once conf/
# has been read, hence the deferral.
set(ZORVEX_BENCH_UVM_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_swap)
  if(ZORVEX_ROOT_IMAGE AND ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e)
    zorvex_bench_script(bench_swap
      "${ZORVEX_BENCH_UVM_DIR}/host/swap_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/swapinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh")
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_bench_swap)
