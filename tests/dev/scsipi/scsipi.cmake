# The SCSI/ATAPI midlayer and the SCSI bus on a scripted software adapter.
set(ZORVEX_SCSIPI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_scsipi_test)
  zorvex_ktest(scsipi_test SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/scsipi_test.cc
    LIBS dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_scsipi_test)
