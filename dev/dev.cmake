# The 16550-family UART driver and its Marvell SoC attachment.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_com SOURCES
  ${d}/ic/com.cc
  ${d}/marvell/mvuart.cc
)
# The console set-up is board code, under arch/.

# The UART as a device of the tree: the chip's attachment and the SoC's
# UARTs found by autoconfiguration.
zorvex_kernel_library(dev_com_autoconf SOURCES
  ${d}/ic/com_attach.cc
  ${d}/marvell/mvuart_autoconf.cc
  DEPS dev_com kern_autoconf arch_marvell)

# The UART as a terminal.
zorvex_kernel_library(dev_com_tty SOURCES ${d}/ic/com_tty.cc
  DEPS dev_com_autoconf kern_tty)

# The ATA layer, the generic task-file core, the Marvell SATA controller and
# the ATA disk driver.
zorvex_kernel_library(dev_ata SOURCES
  ${d}/ata/ata.cc
  ${d}/ata/wd.cc
  ${d}/ata/wd_open.cc
  ${d}/ic/wdc.cc
  ${d}/ic/wdc_ata.cc
  ${d}/ic/wdc_atapi.cc
  ${d}/ic/mvsata.cc
  DEPS arch_arm_disksubr kern_disk kern_physio kern_autoconf dev_scsipi)
zorvex_kernel_library(dev_ata_detach SOURCES ${d}/ata/wd_detach.cc
  DEPS dev_ata dev_dkwedge kern_vfs)
zorvex_kernel_library(dev_mvsata SOURCES
  ${d}/marvell/mvsata_mv.cc
  DEPS dev_ata kern_autoconf arch_marvell)

# The PHY bus framework, the built-in PHY descriptions and the Marvell
# 88E1000-series PHY driver.
zorvex_kernel_library(dev_mii SOURCES
  ${d}/mii/mii.cc
  ${d}/mii/mii_physubr.cc
  ${d}/mii/miiverbose.cc
  ${d}/mii/makphy.cc
  DEPS kern_autoconf net_if)

# The Marvell gigabit Ethernet controller and port driver.
zorvex_kernel_library(dev_mvgbe SOURCES ${d}/marvell/if_mvgbe.cc
  DEPS dev_mii net_if kern_autoconf arch_marvell)

# The DP8390 core and the NE2000 remote-DMA layer, machine-independent:
# the board's on-board card and the PC Card front ends share them.
zorvex_kernel_library(dev_ne2000 SOURCES ${d}/ic/dp8390.cc ${d}/ic/ne2000.cc
  ${d}/ic/rtl80x9.cc
  DEPS net_if kern_autoconf)
zorvex_intr_mask(dev_ne2000)
# The PHY glue of the NE2000 clones with a PHY, for the card front ends.
zorvex_kernel_library(dev_ne2000_mii SOURCES ${d}/ic/ne2000_mii.cc
  DEPS dev_ne2000 dev_mii dev_mii_bitbang)

# The CS8900/CS8920 Ethernet core, machine-independent: the SMDK24x0's
# chip and the TS-7200's PC/104 card share it.
zorvex_kernel_library(dev_cs89x0 SOURCES ${d}/ic/cs89x0.cc DEPS net_if kern_autoconf)
# The DM9000 Ethernet core, machine-independent; the boards' attachments
# use it.
zorvex_kernel_library(dev_dm9000 SOURCES ${d}/ic/dm9000.cc DEPS net_if kern_autoconf)
# The UDA1341 codec's registers and mixer, under a board's L3 glue.
zorvex_kernel_library(dev_uda1341 SOURCES ${d}/ic/uda1341.cc DEPS kern_prf)
# The AC'97 codec layer under a controller driver's host interface.
zorvex_kernel_library(dev_ac97 SOURCES ${d}/ic/ac97.cc ${d}/ic/ac97_codecid.cc
  ${d}/ic/ac97_modem.cc DEPS kern_prf)

# The Realtek 8129/8139 core, machine-independent; the 8169 family's
# driver shares its filter and EEPROM reader.
zorvex_kernel_library(dev_rtk SOURCES ${d}/ic/rtl81x9.cc DEPS dev_mii net_if kern_autoconf)
# The Realtek 8169 family's core.
zorvex_kernel_library(dev_re SOURCES ${d}/ic/rtl8169.cc DEPS dev_rtk dev_mii net_if kern_autoconf)
# The 3Com EtherLink XL core.
zorvex_kernel_library(dev_ex SOURCES ${d}/ic/elinkxl.cc DEPS dev_mii dev_mii_bitbang net_if kern_autoconf)

# The kernel TCP throughput device.
zorvex_kernel_library(dev_kttcp SOURCES ${d}/kttcp/kttcp.cc)

# The memory special devices.
zorvex_kernel_library(dev_mem SOURCES ${d}/mm.cc DEPS uvm)

# The SMC91C9x/91C1xx Ethernet core, machine-independent: a board's
# chip on its SoC's memory controller and the PC Card share it.
zorvex_kernel_library(dev_smc91cxx SOURCES ${d}/ic/smc91cxx.cc
  DEPS net_if kern_autoconf dev_mii dev_mii_bitbang)

# The EtherLink III core, machine-independent; its PC Card front end
# lives with the card drivers.
zorvex_kernel_library(dev_elink3 SOURCES ${d}/ic/elink3.cc
  DEPS net_if kern_autoconf dev_mii dev_mii_bitbang)

# The SMSC LAN9118-family Ethernet core, machine-independent.
zorvex_kernel_library(dev_lan9118 SOURCES ${d}/ic/lan9118.cc
  DEPS net_if kern_autoconf dev_mii)

# The TROPIC token-ring core over the token-ring framing layer.
zorvex_kernel_library(dev_tropic SOURCES ${d}/ic/tropic.cc
  DEPS net_token net_if kern_autoconf)
