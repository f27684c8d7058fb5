# The ISA bus framework; the boards' bus space and interrupt routing are
# theirs.
zorvex_kernel_library(dev_isa SOURCES ${CMAKE_CURRENT_LIST_DIR}/isa.cc
  DEPS kern_autoconf libprop)

# The 16550 on the ISA bus.
zorvex_kernel_library(dev_com_isa SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_isa.cc
  DEPS dev_isa dev_com dev_com_autoconf dev_com_tty)

# The IDE controller on the ISA bus.
zorvex_kernel_library(dev_wdc_isa SOURCES ${CMAKE_CURRENT_LIST_DIR}/wdc_isa.cc
  DEPS dev_isa dev_ata)
