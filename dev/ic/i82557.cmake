# The Intel i8255x Ethernet core, bus-independent: the PCI front end
# now, other buses' front ends later.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_fxp SOURCES ${d}/i82557.cc ${d}/i82557_subr.cc ${d}/i82557_ucode.cc
  DEPS dev_mii net_if kern_autoconf)
