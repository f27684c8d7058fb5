# The NCR 53C9x core's arithmetic and bookkeeping, and the ESP406 card's
# register access and pseudo-DMA engine on a scripted chip.
set(ZORVEX_NCR53C9X_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ncr53c9x_test)
  zorvex_ktest(ncr53c9x_test SOURCES ${ZORVEX_NCR53C9X_TEST_DIR}/ncr53c9x_test.cc
    LIBS dev_esp_pcmcia dev_ncr53c9x dev_pcmcia dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_ncr53c9x_test)
