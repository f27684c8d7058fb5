# The Bluetooth stack through its kernel entry points, against a scripted
# controller behind the driver operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(NETBT_TEST_LIBS kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs
  kern_syscall kern_vfs devsw_none kern_proc secmodel uvm_env pmap_fixture uvm libprop
  arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
  time_testclock kern_time)
zorvex_ktest(netbt_test SOURCES ${d}/bt_env.cc ${d}/bt_upper_rec.cc ${d}/bt_nodev.cc ${d}/hci_unit_test.cc
    ${d}/hci_link_test.cc ${d}/hci_socket_test.cc ${d}/hci_fuzz_test.cc
  LIBS netbt ${NETBT_TEST_LIBS})
# The H4 line discipline on a terminal of the test's own, with the real
# autoconfiguration behind its pseudo-device.
zorvex_ktest(btuart_test SOURCES ${d}/bt_env.cc ${d}/bt_upper_rec.cc ${d}/btuart_test.cc
  LIBS dev_btuart netbt kern_tty kern_autoconf ${NETBT_TEST_LIBS})
# L2CAP channels, signalling and the channel interface over a link of
# the scripted controller.
zorvex_ktest(l2cap_test SOURCES ${d}/bt_env.cc ${d}/l2cap_peer.cc ${d}/l2cap_test.cc
    ${d}/l2cap_socket_test.cc
  LIBS netbt_l2cap netbt_sco netbt ${NETBT_TEST_LIBS})
# RFCOMM sessions, DLCs and sockets over an L2CAP channel of the
# scripted controller.
zorvex_ktest(rfcomm_test SOURCES ${d}/bt_env.cc ${d}/l2cap_peer.cc ${d}/rfcomm_test.cc
  LIBS netbt_rfcomm netbt_l2cap netbt_sco netbt ${NETBT_TEST_LIBS})
# SCO sockets over the scripted controller's links.
zorvex_ktest(sco_test SOURCES ${d}/bt_env.cc ${d}/sco_test.cc
  LIBS netbt_sco netbt_l2cap netbt ${NETBT_TEST_LIBS})
# Bounded random signalling commands and RFCOMM frames.
zorvex_ktest(bt_proto_fuzz_test SOURCES ${d}/bt_env.cc ${d}/l2cap_peer.cc
    ${d}/bt_proto_fuzz_test.cc
  LIBS netbt_rfcomm netbt_l2cap netbt_sco netbt ${NETBT_TEST_LIBS})
# The BCSP line discipline on a terminal of the test's own.
zorvex_ktest(bcsp_test SOURCES ${d}/bt_env.cc ${d}/bt_upper_rec.cc ${d}/bcsp_test.cc
  LIBS dev_bcsp netbt kern_tty kern_autoconf ${NETBT_TEST_LIBS})
# The device hub under a unit of the scripted controller, with the real
# autoconfiguration and a peer driver of the test's own.
zorvex_ktest(bthub_test SOURCES ${d}/bt_env.cc ${d}/bt_upper_rec.cc ${d}/bthub_test.cc
  LIBS dev_bthub netbt kern_autoconf ${NETBT_TEST_LIBS})
# The HID device under the hub, with a recording child per report.
zorvex_ktest(bthidev_test SOURCES ${d}/bt_env.cc ${d}/bt_hub_env.cc ${d}/l2cap_peer.cc
    ${d}/bthidev_test.cc
  LIBS dev_bthidev dev_bthub dev_hid netbt_l2cap netbt_sco netbt kern_autoconf
    ${NETBT_TEST_LIBS})
# The multi-touch mouse under the hub, with a recording pointer child.
zorvex_ktest(btmagic_test SOURCES ${d}/bt_env.cc ${d}/bt_hub_env.cc ${d}/l2cap_peer.cc
    ${d}/btmagic_test.cc
  LIBS dev_btmagic dev_bthidev dev_bthub dev_hid netbt_l2cap netbt_sco netbt kern_autoconf
    ${NETBT_TEST_LIBS})
# The SCO audio device under the hub, driven through its audio driver
# operations.
zorvex_ktest(btsco_test SOURCES ${d}/bt_env.cc ${d}/bt_hub_env.cc ${d}/btsco_test.cc
  LIBS dev_btsco dev_bthub netbt_sco netbt_l2cap netbt kern_autoconf ${NETBT_TEST_LIBS})
