# The PC Card bus (card life, function configuration, the CIS reader and
# its quirks) and the card drivers on it.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_pcmcia SOURCES
  ${d}/pcmcia.cc
  ${d}/pcmcia_cis.cc
  ${d}/pcmcia_cis_quirks.cc
  DEPS kern_autoconf)
zorvex_kernel_library(dev_com_pcmcia SOURCES ${d}/com_pcmcia.cc
  DEPS dev_pcmcia dev_com_tty)
zorvex_kernel_library(dev_wdc_pcmcia SOURCES ${d}/wdc_pcmcia.cc
  DEPS dev_pcmcia dev_ata)
zorvex_kernel_library(dev_pcmcom SOURCES ${d}/pcmcom.cc
  DEPS dev_pcmcia dev_com_tty)
zorvex_kernel_library(dev_mhzc SOURCES ${d}/mhzc.cc
  DEPS dev_pcmcia dev_com_tty dev_smc91cxx)
zorvex_kernel_library(dev_esp_pcmcia SOURCES ${d}/esp_pcmcia.cc
  DEPS dev_pcmcia dev_ncr53c9x)
# The card table alone, for its test; the attachment carries its own copy.
zorvex_kernel_library(dev_ne_pcmcia_table SOURCES ${d}/if_ne_pcmcia_table.cc)
zorvex_kernel_library(dev_ne_pcmcia SOURCES ${d}/if_ne_pcmcia.cc ${d}/if_ne_pcmcia_table.cc
  DEPS dev_pcmcia dev_ne2000 dev_ne2000_mii)
# The SMC91Cxx card: its address parse apart, for its test.
zorvex_kernel_library(dev_sm_pcmcia_addr SOURCES ${d}/if_sm_pcmcia_addr.cc)
zorvex_kernel_library(dev_sm_pcmcia SOURCES ${d}/if_sm_pcmcia.cc
  DEPS dev_pcmcia dev_smc91cxx dev_sm_pcmcia_addr)
# EtherLink III cards on the EtherLink III core.
zorvex_kernel_library(dev_ep_pcmcia SOURCES ${d}/if_ep_pcmcia.cc
  DEPS dev_pcmcia dev_elink3)
# IBM token-ring cards on the TROPIC core.
zorvex_kernel_library(dev_tr_pcmcia SOURCES ${d}/if_tr_pcmcia.cc
  DEPS dev_pcmcia dev_tropic)
# The wi card's configuration check and firmware download, apart for their test.
zorvex_kernel_library(dev_wi_pcmcia_subr SOURCES ${d}/if_wi_pcmcia_subr.cc DEPS dev_wi)
zorvex_kernel_library(dev_wi_pcmcia SOURCES ${d}/if_wi_pcmcia.cc
  DEPS dev_pcmcia dev_wi dev_wi_pcmcia_subr)
# The cnw radio card.
zorvex_kernel_library(dev_cnw SOURCES ${d}/if_cnw.cc DEPS dev_pcmcia)
# The ray 802.11 card.
zorvex_kernel_library(dev_ray SOURCES ${d}/if_ray.cc DEPS dev_pcmcia)
# The Am79C930 802.11 cards.
zorvex_kernel_library(dev_awi_pcmcia SOURCES ${d}/if_awi_pcmcia.cc DEPS dev_pcmcia dev_awi)
# The an 802.11b cards.
zorvex_kernel_library(dev_an_pcmcia SOURCES ${d}/if_an_pcmcia.cc DEPS dev_pcmcia dev_an)
# AIC-6360 SCSI cards.
zorvex_kernel_library(dev_aic_pcmcia SOURCES ${d}/aic_pcmcia.cc
  DEPS dev_pcmcia dev_aic6360)
# The Xircom CE Ethernet controller, below its card parent.
zorvex_kernel_library(dev_xi SOURCES ${d}/if_xi.cc
  DEPS net_if kern_autoconf dev_mii)
# Xircom cards: the parent with its modem and Ethernet children; its
# claim of the controller's space apart, for its test.
zorvex_kernel_library(dev_xirc_space SOURCES ${d}/xirc_space.cc DEPS dev_pcmcia)
zorvex_kernel_library(dev_xirc SOURCES ${d}/xirc.cc
  DEPS dev_pcmcia dev_com_tty dev_xi dev_xirc_space)
