# The Bluetooth stack: HCI units, events, links, raw HCI sockets and the
# protocol family; L2CAP channels and sockets; RFCOMM; SCO.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(netbt SOURCES ${d}/bt_proto.cc ${d}/hci_unit.cc ${d}/hci_event.cc
  ${d}/hci_link.cc ${d}/hci_socket.cc ${d}/hci_ioctl.cc
  DEPS kern_socket kern_uipc kern_mem kern_sync kern_time kern_prf)
zorvex_kernel_library(netbt_sco SOURCES ${d}/sco_upper.cc ${d}/sco_socket.cc DEPS netbt)
zorvex_kernel_library(netbt_l2cap SOURCES ${d}/l2cap_lower.cc ${d}/l2cap_signal.cc
  ${d}/l2cap_upper.cc ${d}/l2cap_socket.cc DEPS netbt)
zorvex_kernel_library(netbt_rfcomm SOURCES ${d}/rfcomm_session.cc ${d}/rfcomm_dlc.cc
  ${d}/rfcomm_upper.cc ${d}/rfcomm_socket.cc DEPS netbt_l2cap netbt)
