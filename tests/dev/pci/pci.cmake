# The PCI core on trees of model functions behind a test host bridge.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(pci_test SOURCES
  ${d}/pci_env.cc
  ${d}/pci_test.cc
  ${d}/pci_map_test.cc
  ${d}/pciconf_test.cc
  ${d}/ppb_test.cc
  ${d}/pci_subr_test.cc
  ${d}/pci_usrreq_test.cc
  ${d}/pci_fuzz_test.cc
  ${d}/pci_host_test.cc
  LIBS dev_pci dev_pci_verbose devsw_none tsup_proc kern_proc secmodel kern_autoconf libprop thread_env kern_thread kern_mem mem_km_fixture
    sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/pci_tree.cc)
zorvex_expect_failure(pci_map.a_64_bit_request_at_0x24_panics "panic: pci_mem_find: bad 64-bit request"
  $<TARGET_FILE:pci_test> --gtest_also_run_disabled_tests
  --gtest_filter=pci_map.DISABLED_a_64_bit_request_at_0x24_panics)
