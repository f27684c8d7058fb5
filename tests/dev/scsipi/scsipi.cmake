# The SCSI/ATAPI midlayer and the SCSI bus on a scripted software adapter.
set(ZORVEX_SCSIPI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_scsipi_test)
  zorvex_ktest(scsipi_test SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/scsipi_test.cc
    LIBS dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_scsipi_test)
# The medium changer, the enclosure services and the scanners on a
# software adapter with models of their targets.
function(zorvex_ch_test)
  zorvex_kernel_library(tscsi_env SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/tscsi_env.cc
    DEPS dev_scsibus dev_scsipi)
  zorvex_ktest(ch_test SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/ch_test.cc
    LIBS tscsi_env dev_scsipi_ch dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
  zorvex_ktest(ses_test SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/ses_test.cc
    LIBS tscsi_env dev_scsipi_ses dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
  zorvex_ktest(ss_test SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/ss_test.cc
    LIBS tscsi_env dev_scsipi_ss dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_ch_test)
# The ATAPI CD drive model behind the SATA controller's second port, reached
# from the first program of a root image through cd0 and the pass-through;
# the medium is an ISO image made by xorriso.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(atapiprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/atapi_prog.c)
  add_test(NAME atapi_board.pass_through_reads_the_iso_image_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/atapi_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/atapiprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(atapi_board.pass_through_reads_the_iso_image_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
# The ATAPI stack on the whole boot (the image's libraries are known once
# conf/ is read).
function(zorvex_atapi_boot_test)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_ktest(atapi_boot_test SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/atapi_boot_test.cc
    LIBS ${libs}
    HOST ${ZORVEX_SCSIPI_TEST_DIR}/host/atapi_boot_hook.cc
    ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_boot_watch.cc)
endfunction()
cmake_language(DEFER CALL zorvex_atapi_boot_test)
# An ATAPI tape drive on the whole boot.
function(zorvex_atapi_tape_test)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_ktest(atapi_tape_test SOURCES ${ZORVEX_SCSIPI_TEST_DIR}/atapi_tape_test.cc
    LIBS ${libs}
    HOST ${ZORVEX_SCSIPI_TEST_DIR}/host/atapi_tape_hook.cc
    ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_boot_watch.cc)
endfunction()
cmake_language(DEFER CALL zorvex_atapi_tape_test)
# A medium changer and a scanner behind the IQ80321's SCSI adapters: what
# a program sees of ch0 (a poll woken by the door's unit attention) and of
# ss0 (a whole scan).
function(zorvex_ch_board_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-sd0))
    return()
  endif()
  zorvex_userprog(chprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/ch_prog.c)
  foreach(adapter ahc mpt)
    add_test(NAME ch_board.a_changer_and_a_scanner_behind_${adapter}
      COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/ch_board_test.py
        $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/chprog.zorvex.elf
        ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh ${adapter})
    set_tests_properties(ch_board.a_changer_and_a_scanner_behind_${adapter}
      PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_ch_board_test)
