# UDP 1,472-byte datagrams a second from an ARM program to the host through
# the RTL8188CUS model and the air (an emulated access point bridged to a
# host TAP), with the model's control transfers by phase, against the same
# program over mvgbe0 on a TAP in the same run (root and scapy needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_URTWN_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_urtwn)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${PROJECT_SOURCE_DIR}/tests/dev/usb)
  set(sys ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S ${d}/wlan_usb_sys.S)
  zorvex_userprog(urtwnudpbench ARM ${d}/wlan_usb_prog.c ${sys}
    DEFINES URTWN=1 UDP_SEND=1 UDP_COUNT=2000)
  zorvex_userprog(gbeudpbench ARM ${d}/wlan_usb_prog.c ${sys}
    DEFINES GBE=1 UDP_SEND=1 UDP_COUNT=200000)
  zorvex_bench_script(bench_urtwn_udp
    "${ZORVEX_BENCH_URTWN_DIR}/urtwn_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/urtwnudpbench.zorvex.elf ${ZORVEX_USERPROG_DIR}/gbeudpbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_urtwn)
