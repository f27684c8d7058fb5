# Power-on to the scheduler loop on the DE2120's simulated board, and
# power-on to the first program's first instruction with the root image as
# the disk (zorvex-DE2120-wd0e's libraries). The image's libraries are known
# once conf/ has been read, hence the deferral.
set(ZORVEX_BENCH_BOOT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_boot)
  zorvex_bench(bench_boot
    KERNEL ${ZORVEX_BENCH_BOOT_DIR}/boot_probe.cc
    HOST ${ZORVEX_BENCH_BOOT_DIR}/host/boot_bench.cc
    LIBS ${ZORVEX_DE2120_LIBS})
  if(ZORVEX_ROOT_IMAGE)
    zorvex_bench(bench_boot_init
      KERNEL ${ZORVEX_BENCH_BOOT_DIR}/init_probe.cc
      HOST ${ZORVEX_BENCH_BOOT_DIR}/host/boot_bench.cc
      LIBS ${ZORVEX_DE2120_BOARD_LIBS} ioconf_DE2120 root_zorvex-DE2120-wd0e
        ${ZCONFIG_DE2120_LIBS})
    target_compile_definitions(bench_boot_init PRIVATE ZORVEX_BOOT_DISK="${ZORVEX_ROOT_IMAGE}")
    add_dependencies(bench_boot_init rootimg)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_bench_boot)
