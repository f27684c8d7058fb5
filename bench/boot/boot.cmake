# Power-on to the scheduler loop on the DE2120's simulated board, and
# power-on to the first program's first instruction with the root image as
# the disk (zorvex-DE2120-wd0e's libraries). The image's libraries are known
# once conf/ has been read, hence the deferral.
set(ZORVEX_BENCH_BOOT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_boot)
  zorvex_image_libs(boot_libs zorvex-DE2120 NOROOT)
  zorvex_image_libs(wd0e_libs zorvex-DE2120-wd0e)
  zorvex_image_libs(mvgbe0_libs zorvex-DE2120-mvgbe0)
  zorvex_bench(bench_boot
    KERNEL ${ZORVEX_BENCH_BOOT_DIR}/boot_probe.cc
    HOST ${ZORVEX_BENCH_BOOT_DIR}/host/boot_bench.cc
    LIBS ${boot_libs})
  if(ZORVEX_ROOT_IMAGE)
    zorvex_bench(bench_boot_init
      KERNEL ${ZORVEX_BENCH_BOOT_DIR}/init_probe.cc
      HOST ${ZORVEX_BENCH_BOOT_DIR}/host/boot_bench.cc
      LIBS ${wd0e_libs})
    target_compile_definitions(bench_boot_init PRIVATE ZORVEX_BOOT_DISK="${ZORVEX_ROOT_IMAGE}")
    add_dependencies(bench_boot_init rootimg)
  endif()
  # The same to init's first instruction with the root over NFS (the
  # mvgbe0 image's libraries), run by bench_boot_nfs inside a namespace
  # with the peers, against bench_boot_init in the same run. The probe is
  # no benchmark of its own: it needs the namespace.
  if(TARGET rootdir AND TARGET bench_boot_init)
    zorvex_bench(bench_boot_nfs_probe
      KERNEL ${ZORVEX_BENCH_BOOT_DIR}/init_probe.cc
      HOST ${ZORVEX_BENCH_BOOT_DIR}/host/boot_bench.cc
      LIBS ${mvgbe0_libs})
    target_compile_definitions(bench_boot_nfs_probe PRIVATE ZORVEX_BOOT_NAME="boot over NFS"
      ZORVEX_BOOT_GOAL_MS=2000)
    set_target_properties(bench_boot_nfs_probe PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-probes)
    add_dependencies(bench_boot_nfs_probe rootdir)
    zorvex_bench_script(bench_boot_nfs
      "${ZORVEX_BENCH_BOOT_DIR}/host/nfs_boot_bench.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/root $<TARGET_FILE:bench_boot_nfs_probe> $<TARGET_FILE:bench_boot_init> \"$@\"")
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_bench_boot)
