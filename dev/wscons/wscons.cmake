# The console classes: the emulation registry, the dumb and VT100 emulations.
zorvex_kernel_library(dev_wsemul SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/wsemulconf.cc
  ${CMAKE_CURRENT_LIST_DIR}/wsemul_dumb.cc
  ${CMAKE_CURRENT_LIST_DIR}/wsemul_vt100.cc
  ${CMAKE_CURRENT_LIST_DIR}/wsemul_vt100_subr.cc
  ${CMAKE_CURRENT_LIST_DIR}/wsemul_vt100_chars.cc
  ${CMAKE_CURRENT_LIST_DIR}/wsemul_vt100_keys.cc)

# Keysyms, keymaps and compose sequences.
zorvex_kernel_library(dev_wskbdutil SOURCES ${CMAKE_CURRENT_LIST_DIR}/wskbdutil.cc
  ${CMAKE_CURRENT_LIST_DIR}/wskbd_translate.cc)

# The input event queue.
zorvex_kernel_library(dev_wsevent SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsevent.cc)
zorvex_vnode_if_header(dev_wsevent)

# The pointer class's input path and button repeat.
zorvex_kernel_library(dev_wsmouse SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsmouse.cc DEPS dev_wsevent)

# The pointer class's device and event source.
zorvex_kernel_library(dev_wsmouse_dev SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsmouse_dev.cc
  DEPS dev_wsmouse dev_wsevent)
zorvex_vnode_if_header(dev_wsmouse_dev)

# Display requests answered from the device's properties.
zorvex_kernel_library(dev_wsdisplay_util SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_util.cc
  DEPS libprop kern_autoconf)

# The display class: screens, switching, the status and control devices.
zorvex_kernel_library(dev_wsdisplay SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay.cc
  DEPS dev_wsevent dev_wsemul dev_wsfont)
zorvex_vnode_if_header(dev_wsdisplay)

# The keyboard class.
zorvex_kernel_library(dev_wskbd SOURCES ${CMAKE_CURRENT_LIST_DIR}/wskbd.cc
  DEPS dev_wskbdutil dev_wsevent)
zorvex_vnode_if_header(dev_wskbd)

# The input multiplexer.
zorvex_kernel_library(dev_wsmux SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsmux.cc DEPS dev_wsevent)
zorvex_vnode_if_header(dev_wsmux)

# Virtual consoles over raster operations.
zorvex_kernel_library(dev_wsdisplay_vcons SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_vcons.cc
  DEPS dev_rasops)

# The System V virtual-terminal requests over the display class.
zorvex_kernel_library(dev_wsdisplay_usl SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_usl.cc
  DEPS dev_wsdisplay)
