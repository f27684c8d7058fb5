# Sequential reads of one image through wd on the Acard model against wd0
# on the SATA model in the same run (the image's libraries, known once
# conf/ is read).
set(ZORVEX_PCIIDE_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_pciide_bench)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_bench(bench_pciide_read
    KERNEL ${ZORVEX_PCIIDE_BENCH_DIR}/pciide_read_bench.cc
      ${CMAKE_SOURCE_DIR}/tests/dev/pci/pciide/pciide_env.cc
    HOST ${ZORVEX_PCIIDE_BENCH_DIR}/host/pciide_read_bench_host.cc
    LIBS ${libs} dev_pci dev_pci_verbose dev_pciide dev_acardide dev_cmdide dev_hptide dev_pdcide dev_satalink dev_artsata dev_pdcsata ktest_kern)
endfunction()
cmake_language(DEFER CALL zorvex_pciide_bench)
