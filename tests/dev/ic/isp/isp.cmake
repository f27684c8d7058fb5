# The ISP attachment's cases on the booted IQ80321, one boot each (the
# disk reads and the ext2 volume run in tests/dev/ic/aic7xxx's board test).
function(zorvex_isp_board_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-sd0))
    return()
  endif()
  add_test(NAME isp_board.attach_cases
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/isp_attach_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(isp_board.attach_cases PROPERTIES TIMEOUT 600)
  zorvex_userprog(ispioctlprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/isp_ioctl_prog.c)
  add_test(NAME isp_board.ioctls_on_the_bus_device
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/isp_ioctl_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ispioctlprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(isp_board.ioctls_on_the_bus_device PROPERTIES TIMEOUT 600)
endfunction()
cmake_language(DEFER CALL zorvex_isp_board_test)

# The core's bookkeeping and command start on a register file of the test's.
zorvex_ktest(isp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/isp_library_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/isp_fc_test.cc ${CMAKE_CURRENT_LIST_DIR}/isp_fuzz_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/isp_reset_2400_test.cc ${CMAKE_CURRENT_LIST_DIR}/isp_mbox_test.cc
  ${CMAKE_SOURCE_DIR}/tests/dev/pci/isp_pci_test.cc ${CMAKE_SOURCE_DIR}/dev/pci/isp_pci_2400.cc
  LIBS dev_isp tsup_dma kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
