# The Bluetooth stack: HCI units, events, links, raw HCI sockets and the
# protocol family; the upper protocols' stand-in until L2CAP and SCO come.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(netbt SOURCES ${d}/bt_proto.cc ${d}/hci_unit.cc ${d}/hci_event.cc
  ${d}/hci_link.cc ${d}/hci_socket.cc ${d}/hci_ioctl.cc
  DEPS kern_socket kern_uipc kern_mem kern_sync kern_time kern_prf)
zorvex_kernel_library(netbt_upper_none SOURCES ${d}/bt_upper_none.cc DEPS netbt)
