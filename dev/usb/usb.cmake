# The USB core (DMA memory, the driver interface, enumeration, the bus
# and hub drivers), the EHCI host-controller driver and its Marvell
# attachment.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_usb SOURCES
  ${d}/usb_mem.cc
  ${d}/usbdi.cc
  ${d}/usbdi_util.cc
  ${d}/usb_subr.cc
  ${d}/usb.cc
  ${d}/uhub.cc
  ${d}/usbverbose.cc
  DEPS kern_autoconf kern_time kern_prf arch_arm)
zorvex_kernel_library(dev_ehci SOURCES ${d}/ehci.cc DEPS dev_usb kern_prf arch_arm)
zorvex_kernel_library(dev_ehci_mv SOURCES ${CMAKE_SOURCE_DIR}/dev/marvell/ehci_mv.cc
  DEPS dev_ehci arch_marvell kern_autoconf arch_arm kern_prf)
# The HID report-descriptor parser, shared by the USB and Bluetooth HID drivers.
zorvex_kernel_library(dev_hid SOURCES ${d}/hid.cc DEPS kern_mem kern_prf)
# The generic device: raw endpoint nodes for devices no driver took.
zorvex_kernel_library(dev_ugen SOURCES ${d}/ugen.cc DEPS dev_usb kern_tty kern_prf)
zorvex_vnode_if_header(dev_ugen)
# EZ-USB program download, for the drivers of devices built on it.
zorvex_kernel_library(dev_ezload SOURCES ${d}/ezload.cc DEPS dev_usb kern_prf)
# The iPad attachment: its charging request.
zorvex_kernel_library(dev_uipad SOURCES ${d}/uipad.cc DEPS dev_usb kern_prf)
# Mass storage: the wire protocols and the host-adapter half on the SCSI
# midlayer.
zorvex_kernel_library(dev_umass SOURCES ${d}/umass.cc ${d}/umass_scsipi.cc
  DEPS dev_usb dev_scsibus dev_scsipi kern_physio kern_prf)
# The HID report multiplexer and the raw HID device.
zorvex_kernel_library(dev_uhidev SOURCES ${d}/uhidev.cc DEPS dev_usb dev_hid kern_prf)
zorvex_kernel_library(dev_uhid SOURCES ${d}/uhid.cc DEPS dev_uhidev kern_tty kern_prf)
zorvex_vnode_if_header(dev_uhid)
# What the USB Ethernet adapter drivers share, and the drivers.
zorvex_kernel_library(dev_ueth SOURCES ${d}/ueth_common.cc DEPS dev_usb net_if kern_prf)
zorvex_kernel_library(dev_cdce SOURCES ${d}/if_cdce.cc DEPS dev_ueth dev_usb net_if kern_prf)
zorvex_kernel_library(dev_axe SOURCES ${d}/if_axe.cc DEPS dev_ueth dev_usb dev_mii net_if kern_prf)
# The serial-port layer under the USB serial adapters, and the adapters.
zorvex_kernel_library(dev_ucom SOURCES ${d}/ucom.cc DEPS dev_usb kern_tty kern_rnd kern_prf)
zorvex_vnode_if_header(dev_ucom)
zorvex_kernel_library(dev_uftdi SOURCES ${d}/uftdi.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_uslsa SOURCES ${d}/uslsa.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_uchcom SOURCES ${d}/uchcom.cc DEPS dev_ucom dev_usb kern_mem kern_prf)
zorvex_kernel_library(dev_uplcom SOURCES ${d}/uplcom.cc DEPS dev_ucom dev_usb kern_mem kern_prf)
zorvex_kernel_library(dev_umodem SOURCES ${d}/umodem.cc DEPS dev_ucom dev_usb kern_prf)
