# The Bluetooth transports and devices: the H4 and BCSP serial line
# disciplines, and the hub under each running unit.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_bt_ldisc SOURCES ${d}/bt_ldisc.cc DEPS kern_tty kern_autoconf)
zorvex_kernel_library(dev_btuart SOURCES ${d}/btuart.cc DEPS dev_bt_ldisc netbt kern_tty
  kern_autoconf)
zorvex_kernel_library(dev_bcsp SOURCES ${d}/bcsp.cc DEPS dev_bt_ldisc netbt kern_tty
  kern_autoconf)
zorvex_kernel_library(dev_bthub SOURCES ${d}/bthub.cc DEPS libprop kern_autoconf)
# The HID device: its two channels, its children by report identifier.
zorvex_kernel_library(dev_btdev SOURCES ${d}/btdev.cc DEPS libprop kern_prf)
zorvex_kernel_library(dev_bthidev SOURCES ${d}/bthidev.cc
  DEPS dev_btdev dev_hid libprop kern_thread kern_autoconf)
# The HID device's keyboard and mouse children.
zorvex_kernel_library(dev_btkbd SOURCES ${d}/btkbd.cc DEPS dev_hid dev_ukbd dev_wskbd kern_prf)
zorvex_kernel_library(dev_btms SOURCES ${d}/btms.cc DEPS dev_hid dev_wsmouse_dev kern_prf)
# The multi-touch mouse, on its own two channels.
zorvex_kernel_library(dev_btmagic SOURCES ${d}/btmagic.cc
  DEPS dev_btdev dev_wsmouse_dev libprop kern_autoconf kern_sysctl_base kern_prf)
# The SCO audio device, an audio driver over one SCO link.
zorvex_kernel_library(dev_btsco SOURCES ${d}/btsco.cc
  DEPS dev_btdev dev_audio dev_auconv libprop kern_autoconf kern_prf)
