# The Intel gigabit Ethernet driver on the controller model behind a PCI
# host model of its own.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(wm_test SOURCES ${d}/wm_env.cc ${d}/wm_match_test.cc ${d}/wm_nvm_test.cc ${d}/mii_bitbang_test.cc
  ${d}/wm_phy_test.cc ${d}/wm_reset_test.cc ${d}/wm_attach_test.cc ${d}/wm_attach_env.cc ${d}/wm_tbi_test.cc ${d}/wm_ctl_test.cc ${d}/wm_init_test.cc ${d}/wm_rx_test.cc ${d}/wm_tx_test.cc ${d}/wm_fuzz_test.cc ${d}/wm_gmii_test.cc
  LIBS dev_wm_attach dev_wm dev_pci dev_pci_verbose dev_mii dev_mii_bitbang net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf kern_autoconf devsw_none libprop
  HOST ${d}/host/wm_board.cc)
target_link_libraries(wm_test PRIVATE sim_wm sim_tap_link)
# A tagged datagram and an IPv6 segmented packet the driver sends through
# the model to a host TAP, read back by tshark.
add_test(NAME wm_wire.the_chips_sums_and_segments_check_in_tshark
  COMMAND python3 ${d}/host/wm_wire_test.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(wm_wire.the_chips_sums_and_segments_check_in_tshark
  PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
