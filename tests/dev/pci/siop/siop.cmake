# The Symbios drivers' PCI product table, matches and reset.
zorvex_ktest(siop_pci_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_pci_test.cc
  LIBS dev_siop_pci kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
