# PCI bus configuration and enumeration on the host model.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_bench(bench_dev_pci
  KERNEL ${d}/pci_work.cc ${CMAKE_SOURCE_DIR}/tests/dev/pci/pci_env.cc
  HOST ${d}/host/pci_bench.cc
  LIBS dev_pci dev_pci_verbose devsw_none kern_autoconf libprop thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
