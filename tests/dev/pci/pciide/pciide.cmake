# PCI IDE controllers on the booted DE2120 with a PCI host model added to
# its register block (the image's libraries, known once conf/ is read).
set(ZORVEX_PCIIDE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_pciide_tests)
  set(d ${ZORVEX_PCIIDE_TEST_DIR})
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_ktest(pciide_test SOURCES ${d}/pciide_disk_test.cc ${d}/pciide_chip_test.cc ${d}/pciide_dma_test.cc
    ${d}/cmdide_test.cc ${d}/hptide_test.cc ${d}/pdcide_test.cc ${d}/satalink_test.cc ${d}/artsata_test.cc ${d}/pdcsata_test.cc ${d}/pciide_env.cc
    LIBS ${libs} dev_pci dev_pci_verbose dev_pciide dev_acardide dev_cmdide dev_hptide dev_pdcide dev_satalink dev_artsata dev_pdcsata
    HOST ${d}/host/pciide_board.cc ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_boot_watch.cc)
  target_link_libraries(pciide_test PRIVATE sim_pciide)
  # A bounded fuzz run over the probe and the finish hook.
  zorvex_ktest(pciide_fuzz_test SOURCES ${d}/pciide_fuzz_test.cc ${d}/pciide_env.cc
    LIBS ${libs} dev_pci dev_pci_verbose dev_pciide dev_acardide dev_cmdide dev_hptide dev_pdcide dev_satalink dev_artsata dev_pdcsata
    HOST ${d}/host/pciide_board.cc ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_boot_watch.cc)
  target_link_libraries(pciide_fuzz_test PRIVATE sim_pciide)
endfunction()
cmake_language(DEFER CALL zorvex_pciide_tests)
