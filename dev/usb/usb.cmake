# The USB core (DMA memory, the driver interface, enumeration, the bus
# and hub drivers), the EHCI host-controller driver and its Marvell
# attachment.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_usb SOURCES
  ${d}/usb_mem.cc
  ${d}/usbdi.cc
  ${d}/usb_dump.cc
  ${d}/usbdi_util.cc
  ${d}/usb_subr.cc
  ${d}/usb.cc
  ${d}/uhub.cc
  ${d}/usbverbose.cc
  DEPS kern_autoconf kern_time kern_prf arch_arm)
zorvex_kernel_library(dev_ehci SOURCES ${d}/ehci.cc DEPS dev_usb kern_prf arch_arm)
# The DesignWare OTG host controller in slave mode, with its channel engine.
zorvex_kernel_library(dev_dwc_otg SOURCES ${d}/dwc_otg.cc
  DEPS dev_usb kern_mem kern_thread kern_sync kern_prf arch_arm)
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
zorvex_kernel_library(dev_umass SOURCES ${d}/umass.cc ${d}/umass_scsipi.cc ${d}/umass_isdata.cc
  DEPS dev_usb dev_scsibus dev_scsipi kern_physio kern_prf)
# The HID report multiplexer and the raw HID device.
zorvex_kernel_library(dev_uhidev SOURCES ${d}/uhidev.cc ${d}/uhidev_field.cc
  DEPS dev_usb dev_hid kern_rnd kern_prf)
zorvex_kernel_library(dev_uhid SOURCES ${d}/uhid.cc DEPS dev_uhidev kern_tty kern_prf)
zorvex_vnode_if_header(dev_uhid)
# The HID children: keyboard, mouse, touch screens, serial adapter and
# thermometer, and the eGalax panel.
zorvex_kernel_library(dev_ukbd SOURCES ${d}/ukbd.cc ${d}/ukbdmap.cc DEPS dev_uhidev dev_wskbd kern_prf)
zorvex_kernel_library(dev_ums SOURCES ${d}/ums.cc DEPS dev_uhidev dev_wsmouse_dev kern_prf)
zorvex_kernel_library(dev_uts SOURCES ${d}/uts.cc
  DEPS dev_uhidev dev_wsmouse_dev dev_tpcalib kern_prf)
zorvex_kernel_library(dev_uep SOURCES ${d}/uep.cc DEPS dev_usb dev_wsmouse_dev dev_tpcalib kern_prf)
zorvex_kernel_library(dev_ucycom SOURCES ${d}/ucycom.cc DEPS dev_uhidev kern_tty kern_prf)
zorvex_vnode_if_header(dev_ucycom)
zorvex_kernel_library(dev_uthum SOURCES ${d}/uthum.cc DEPS dev_uhidev kern_prf)
# The raw scanner device.
zorvex_kernel_library(dev_uscanner SOURCES ${d}/uscanner.cc DEPS dev_usb kern_prf)
zorvex_vnode_if_header(dev_uscanner)
zorvex_kernel_library(dev_urio SOURCES ${d}/urio.cc DEPS dev_usb kern_prf)
zorvex_vnode_if_header(dev_urio)
zorvex_kernel_library(dev_uberry SOURCES ${d}/uberry.cc DEPS dev_usb kern_prf)
zorvex_kernel_library(dev_uyap SOURCES ${d}/uyap.cc DEPS dev_ezload dev_usb kern_prf)
zorvex_kernel_library(dev_utoppy SOURCES ${d}/utoppy.cc DEPS dev_usb kern_prf)
zorvex_vnode_if_header(dev_utoppy)
# The SCSI-over-USB scanner, a host adapter for the SCSI bus.
zorvex_kernel_library(dev_usscanner SOURCES ${d}/usscanner.cc
  DEPS dev_usb dev_scsibus dev_scsipi kern_physio kern_prf)
# What the USB Ethernet adapter drivers share, and the drivers.
zorvex_kernel_library(dev_ueth_frames SOURCES ${d}/ueth_frames.cc DEPS kern_prf)
zorvex_kernel_library(dev_ueth SOURCES ${d}/ueth_common.cc
  DEPS dev_ueth_frames dev_usb dev_mii net_if kern_prf)
zorvex_kernel_library(dev_cdce SOURCES ${d}/if_cdce.cc DEPS dev_ueth dev_usb net_if kern_prf)
zorvex_kernel_library(dev_axe SOURCES ${d}/if_axe.cc DEPS dev_ueth dev_usb dev_mii net_if kern_prf)
# USB audio: the control graph's mixer and isochronous streaming.
zorvex_kernel_library(dev_uaudio SOURCES ${d}/uaudio.cc DEPS dev_usb dev_audio dev_auconv kern_prf)
# USB MIDI: event packets on bulk endpoints, jacks paired into MIDI devices.
zorvex_kernel_library(dev_umidi SOURCES ${d}/umidi.cc DEPS dev_usb dev_midi kern_sync kern_prf)
# USB video-class cameras (the video class reached through weak references).
zorvex_kernel_library(dev_uvideo SOURCES ${d}/uvideo.cc DEPS dev_usb kern_thread kern_sync kern_prf)
# The PlayStation Eye camera (the video class reached through weak references).
zorvex_kernel_library(dev_pseye SOURCES ${d}/pseye.cc DEPS dev_usb kern_thread kern_sync kern_prf)
# The AU0828 TV bridge with its demodulator and tuner behind its I2C master.
zorvex_kernel_library(dev_auvitek SOURCES ${d}/auvitek.cc ${d}/auvitek_i2c.cc
  ${d}/auvitek_dtv.cc ${d}/auvitek_video.cc
  DEPS dev_usb dev_i2c_au8522 dev_i2c_xc5k kern_sync kern_prf)
# The EM28xx TV bridge with its demodulator and tuner behind its I2C master
# and its remote-control receiver.
zorvex_kernel_library(dev_emdtv SOURCES ${d}/emdtv.cc ${d}/emdtv_i2c.cc ${d}/emdtv_dtv.cc
  ${d}/emdtv_ir.cc
  DEPS dev_usb dev_ir dev_i2c_lg3303 dev_i2c_xc3028 kern_sync kern_prf)
# The DisplayLink display adapter, a wscons display painted by commands
# (the display class comes with the kernel's wsdisplay).
zorvex_kernel_library(dev_udl SOURCES ${d}/udl.cc
  DEPS dev_usb dev_rasops dev_videomode kern_sync kern_prf)
zorvex_kernel_library(dev_udav SOURCES ${d}/if_udav.cc DEPS dev_ueth dev_usb dev_mii net_if kern_prf)
zorvex_kernel_library(dev_url SOURCES ${d}/if_url.cc DEPS dev_ueth dev_usb dev_mii net_if kern_prf)
zorvex_kernel_library(dev_cue SOURCES ${d}/if_cue.cc DEPS dev_ueth dev_usb net_if kern_prf)
zorvex_kernel_library(dev_kue SOURCES ${d}/if_kue.cc DEPS dev_ueth dev_usb net_if kern_prf)
zorvex_kernel_library(dev_usmsc SOURCES ${d}/if_smsc.cc DEPS dev_ueth dev_usb dev_mii net_if libprop kern_prf)
zorvex_kernel_library(dev_aue SOURCES ${d}/if_aue.cc DEPS dev_ueth dev_usb dev_mii net_if kern_prf)
zorvex_kernel_library(dev_urndis SOURCES ${d}/if_urndis.cc DEPS dev_ueth dev_usb net_if kern_mem kern_prf)
zorvex_kernel_library(dev_upl SOURCES ${d}/if_upl.cc DEPS dev_ueth dev_usb net_if kern_prf)
# The serial-port layer under the USB serial adapters, and the adapters.
zorvex_kernel_library(dev_ucom SOURCES ${d}/ucom.cc DEPS dev_usb kern_tty kern_rnd kern_mem kern_prf)
zorvex_vnode_if_header(dev_ucom)
zorvex_kernel_library(dev_uftdi SOURCES ${d}/uftdi.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_uslsa SOURCES ${d}/uslsa.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_uchcom SOURCES ${d}/uchcom.cc DEPS dev_ucom dev_usb kern_mem kern_prf)
zorvex_kernel_library(dev_uplcom SOURCES ${d}/uplcom.cc DEPS dev_ucom dev_usb kern_mem kern_prf)
zorvex_kernel_library(dev_umodem SOURCES ${d}/umodem.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_ubsa SOURCES ${d}/ubsa.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_moscom SOURCES ${d}/moscom.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_uark SOURCES ${d}/uark.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_umct SOURCES ${d}/umct.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_uvscom SOURCES ${d}/uvscom.cc DEPS dev_ucom dev_usb kern_thread kern_prf)
zorvex_kernel_library(dev_uvisor SOURCES ${d}/uvisor.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_uipaq SOURCES ${d}/uipaq.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_ugensa SOURCES ${d}/ugensa.cc DEPS dev_ucom dev_usb kern_prf)
zorvex_kernel_library(dev_u3g SOURCES ${d}/u3g.cc DEPS dev_ucom dev_usb kern_prf)
# The Option 3G modems: terminal ports, multiplexed control ports, the IP port.
zorvex_kernel_library(dev_uhso SOURCES ${d}/uhso.cc DEPS dev_usb kern_tty net_if kern_prf)
zorvex_vnode_if_header(dev_uhso)
# The OHCI host-controller driver.
zorvex_kernel_library(dev_ohci SOURCES ${d}/ohci.cc ${d}/ohci_dump.cc DEPS dev_usb kern_prf arch_arm)
