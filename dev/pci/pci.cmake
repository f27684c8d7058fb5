# The PCI core: the bus driver and enumeration, register windows, bus
# configuration, descriptions and the name module (its tables generated
# from dev/pci/pcidevs).
set(d ${CMAKE_CURRENT_LIST_DIR})
set(pcidevs_gen ${CMAKE_BINARY_DIR}/gen)
add_custom_command(
  OUTPUT ${pcidevs_gen}/dev/pci/pcidevs_data.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pcidevs_gen}/dev/pci
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen_pcidevs.py ${d}/pcidevs
    ${pcidevs_gen}/dev/pci/pcidevs_data.h
  DEPENDS ${d}/pcidevs ${CMAKE_SOURCE_DIR}/tools/gen_pcidevs.py
  COMMENT "Generating the PCI name tables")
add_custom_target(pcidevs_data DEPENDS ${pcidevs_gen}/dev/pci/pcidevs_data.h)
zorvex_kernel_library(dev_pci SOURCES
  ${d}/pci.cc
  ${d}/pci_map.cc
  ${d}/pci_subr.cc
  ${d}/pciconf.cc
  ${d}/ppb.cc
  ${d}/pci_usrreq.cc
  DEPS kern_autoconf kern_mem kern_prf)
zorvex_kernel_library(dev_pci_verbose SOURCES ${d}/pci_verbose.cc DEPS dev_pci)
foreach(t dev_pci_verbose dev_pci_verbose_image)
  add_dependencies(${t} pcidevs_data)
  target_include_directories(${t} PRIVATE ${pcidevs_gen})
endforeach()

# PCI IDE: the common layer with bus-master DMA and the generic driver, and
# the Acard chip driver on top of it.
zorvex_kernel_library(dev_pciide SOURCES
  ${d}/pciide_common.cc
  ${d}/pciide_dma.cc
  ${d}/pciide.cc
  DEPS dev_pci dev_ata kern_autoconf kern_mem kern_prf)
zorvex_kernel_library(dev_acardide SOURCES ${d}/acardide.cc DEPS dev_pciide)
zorvex_kernel_library(dev_cmdide SOURCES ${d}/cmdide.cc DEPS dev_pciide)
zorvex_kernel_library(dev_hptide SOURCES ${d}/hptide.cc DEPS dev_pciide)
zorvex_kernel_library(dev_pdcide SOURCES ${d}/pdcide.cc DEPS dev_pciide)
zorvex_kernel_library(dev_artsata SOURCES ${d}/artsata.cc DEPS dev_pciide)
zorvex_kernel_library(dev_pdcsata SOURCES ${d}/pdcsata.cc DEPS dev_pciide)
zorvex_kernel_library(dev_satalink SOURCES ${d}/satalink.cc DEPS dev_pciide)
# The Realtek 8129/8139 functions' front end.
zorvex_kernel_library(dev_rtk_pci SOURCES ${d}/if_rtk_pci.cc DEPS dev_rtk dev_pci kern_autoconf)
# The Realtek 8169 family's front end.
zorvex_kernel_library(dev_re_pci SOURCES ${d}/if_re_pci.cc DEPS dev_re dev_pci kern_autoconf)
# The 3Com EtherLink XL's front end.
zorvex_kernel_library(dev_ex_pci SOURCES ${d}/if_ex_pci.cc DEPS dev_ex dev_pci kern_autoconf)
# The SiS 900, DP83815 and DP83820 Ethernet core with its two attachments.
zorvex_kernel_library(dev_sip SOURCES ${d}/if_sip.cc ${d}/if_sip_data.cc
  DEPS dev_pci dev_mii dev_mii_bitbang net_if kern_autoconf)
