# The Fusion-MPT driver on the IOC model, which sits at a bus address of
# its own (host/mpt_chip_host.cc) with the SCSI bus model behind it.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(mpt_test SOURCES
  ${d}/mpt_env.cc
  ${d}/mpt_handshake_test.cc
  ${d}/mpt_init_test.cc
  ${d}/mpt_io_test.cc
  ${d}/mpt_fuzz_test.cc
  ${d}/mpt_pci_test.cc
  LIBS dev_mpt_pci dev_pci_verbose dev_mpt tsup_dma kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/mpt_chip_host.cc)
target_link_libraries(mpt_test PRIVATE sim_mpt)

# The attachment's cases on the booted IQ80321, one boot each.
function(zorvex_mpt_board_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-sd0))
    return()
  endif()
  add_test(NAME mpt_board.attach_cases
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/mpt_attach_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(mpt_board.attach_cases PROPERTIES TIMEOUT 600)
endfunction()
cmake_language(DEFER CALL zorvex_mpt_board_test)
