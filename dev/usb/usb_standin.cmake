# The generic EHCI code's stand-in until the USB stack lands, and the
# Marvell attachment of the EHCI controllers.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_ehci_standin SOURCES ${d}/ehci_standin.cc DEPS kern_prf)
zorvex_kernel_library(dev_ehci_mv SOURCES ${CMAKE_SOURCE_DIR}/dev/marvell/ehci_mv.cc
  DEPS dev_ehci_standin arch_marvell kern_autoconf arch_arm kern_prf)
function(zorvex_ehci_link_ioconf)
  if(TARGET ioconf_DE2120)
    target_link_libraries(ioconf_DE2120 PUBLIC dev_ehci_mv)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_ehci_link_ioconf)
