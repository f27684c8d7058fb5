# The PrimeCell UART driver (PL010, PL011): console and terminal; the
# boards' attachments are theirs.
zorvex_kernel_library(dev_plcom SOURCES ${CMAKE_CURRENT_LIST_DIR}/plcom.cc
  DEPS kern_tty kern_autoconf)
