# Copies through the data mover on the IQ80321's accelerator model against
# the kernel's memcpy, on the booted image (its mask-model libraries,
# without the root mount: the boot ends in the scheduler loop).
set(ZORVEX_AAU_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_aau_bench)
  zorvex_image_twins(libs zorvex-IQ80321-wd0)
  list(REMOVE_ITEM libs kern_vfs_root_mask)
  zorvex_bench(bench_aau_copy
    KERNEL ${ZORVEX_AAU_BENCH_DIR}/aau_copy_bench.cc
    HOST ${ZORVEX_AAU_BENCH_DIR}/host/aau_copy_bench_host.cc
    LIBS ${libs} sim_board_iq80321)
  set_source_files_properties(${ZORVEX_AAU_BENCH_DIR}/aau_copy_bench.cc
    TARGET_DIRECTORY bench_aau_copy PROPERTIES COMPILE_DEFINITIONS ZORVEX_INTR_MASK)
endfunction()
cmake_language(DEFER CALL zorvex_aau_bench)
