# The aic7xxx chip core and the 93Cx6 reader on the chip model, which sits
# at a bus address of its own (host/ahc_chip_host.cc).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(aic7xxx_test SOURCES
  ${d}/ahc_env.cc
  ${d}/aic7xxx_chip_test.cc
  ${d}/aic7xxx_seq_test.cc
  ${d}/smc93cx6_test.cc
  ${d}/aic7xxx_seeprom_test.cc
  ${d}/ahc_pci_test.cc
  ${d}/aic7xxx_dump_test.cc
  ${d}/aic7xxx_init_test.cc
  ${d}/aic7xxx_fuzz_test.cc
  ${d}/aic7xxx_msg_test.cc
  ${d}/aic7xxx_exec_test.cc
  ${d}/aic7xxx_disk_test.cc
  ${d}/aic7xxx_intr_test.cc
  LIBS dev_ahc_pci dev_aic7xxx dev_smc93cx6 tsup_dma kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/ahc_chip_host.cc)
target_link_libraries(aic7xxx_test PRIVATE sim_ahc)
foreach(c
    "opcode_7_panics|panic: Unknown opcode encountered in seq program"
    "a_block_move_of_two_without_the_command_channel_panics|panic: ahc0: BMOV not supported"
    "a_sequencer_that_never_leaves_a_section_panics_after_a_dump|Dump Card State Ends.*panic: critical section loop")
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 regex)
  zorvex_expect_failure(aic7xxx_seq.${name} "${regex}"
    $<TARGET_FILE:aic7xxx_test> --gtest_also_run_disabled_tests
    --gtest_filter=aic7xxx_seq.DISABLED_${name})
endforeach()
zorvex_expect_failure(aic7xxx_intr.a_disconnected_list_that_comes_round_again_panics
  "panic: Disconnected List Loop"
  $<TARGET_FILE:aic7xxx_test> --gtest_also_run_disabled_tests
  --gtest_filter=aic7xxx_intr.DISABLED_a_disconnected_list_that_comes_round_again_panics)

# The card on the booted IQ80321: the root on sd0, a 64 MiB image read
# through sd against wd, an ext2 volume written through sd for e2fsck.
function(zorvex_ahc_board_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-sd0))
    return()
  endif()
  zorvex_userprog(ahcprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/ahc_prog.c)
  add_test(NAME ahc_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/ahc_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(ahc_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck PROPERTIES TIMEOUT 600)
  # The same through a 53c1030 IOC in the card's place.
  add_test(NAME mpt_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/ahc_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh mpt)
  set_tests_properties(mpt_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck PROPERTIES TIMEOUT 600)
  # And through a dual-bus ISP chip, the ext2 disk on its second bus.
  add_test(NAME isp_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/ahc_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh isp)
  set_tests_properties(isp_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck PROPERTIES TIMEOUT 600)
  # And through a Fibre Channel 2200 whose loop drops, goes through a LIP,
  # or loses the ext2 disk for good, in the middle of the raw read.
  foreach(c loop_drops_and_returns:isp-loop lip_retries_what_it_ended:isp-lip
      a_disk_gone_for_good_is_given_up:isp-gone)
    string(REPLACE ":" ";" c ${c})
    list(GET c 0 name)
    list(GET c 1 arg)
    add_test(NAME isp_board.fc_${name}
      COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/ahc_board_test.py
        $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
        ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh ${arg})
    set_tests_properties(isp_board.fc_${name} PROPERTIES TIMEOUT 600)
  endforeach()
  # The same through a Symbios 53c875 running the siop driver's SCRIPTS.
  add_test(NAME siop_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/ahc_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh siop)
  set_tests_properties(siop_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck PROPERTIES TIMEOUT 600)
  # And through a 53c1010-66 running the esiop driver's SCRIPTS.
  add_test(NAME esiop_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/ahc_board_test.py
      $<TARGET_FILE:zorvex-IQ80321-sd0> ${ZORVEX_USERPROG_DIR}/ahcprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh esiop)
  set_tests_properties(esiop_board.sd_reads_as_wd_and_writes_ext2_for_e2fsck PROPERTIES TIMEOUT 600)
endfunction()
cmake_language(DEFER CALL zorvex_ahc_board_test)
