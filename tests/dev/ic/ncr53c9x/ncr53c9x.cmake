# The NCR 53C9x core's arithmetic and bookkeeping, and the ESP406 card's
# register access and pseudo-DMA engine on a scripted chip.
set(ZORVEX_NCR53C9X_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ncr53c9x_test)
  zorvex_ktest(ncr53c9x_test SOURCES ${ZORVEX_NCR53C9X_TEST_DIR}/ncr53c9x_test.cc
    LIBS dev_esp_pcmcia dev_ncr53c9x dev_pcmcia dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_ncr53c9x_test)
# The core on the chip model, through the ESP406 card's glue.
function(zorvex_ncr53c9x_harness_test)
  zorvex_ktest(ncr53c9x_harness_test SOURCES ${ZORVEX_NCR53C9X_TEST_DIR}/ncr53c9x_harness_test.cc
    ${ZORVEX_NCR53C9X_TEST_DIR}/ncr_env.cc
    LIBS dev_esp_pcmcia dev_ncr53c9x dev_pcmcia dev_scsibus dev_scsipi ${DISK_TEST_LIBS}
    HOST ${ZORVEX_NCR53C9X_TEST_DIR}/host/ncr_model.cc)
  target_link_libraries(ncr53c9x_harness_test PRIVATE sim_ncr53c9x)
endfunction()
cmake_language(DEFER CALL zorvex_ncr53c9x_harness_test)
# Bounded fuzzing of the core's interrupt path on a chip of random answers.
function(zorvex_ncr53c9x_fuzz_test)
  zorvex_ktest(ncr53c9x_fuzz_test SOURCES ${ZORVEX_NCR53C9X_TEST_DIR}/ncr53c9x_fuzz_test.cc
    ${ZORVEX_NCR53C9X_TEST_DIR}/ncr_env.cc
    LIBS dev_esp_pcmcia dev_ncr53c9x dev_pcmcia dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_ncr53c9x_fuzz_test)
