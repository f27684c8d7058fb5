# L2CAP MB/s from an ARM program to the remote over the USB transport,
# against the same bytes through a raw HCI socket in the same run, with
# the event latency during the flood.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_BT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_bt)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_BT_DIR})
  # BYTES as l2_bench.py has it.
  zorvex_userprog(btl2flood ARM ${b}/l2flood.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEFINES BYTES=262144 DEPENDS ${CMAKE_SOURCE_DIR}/tests/dev/bluetooth/bt_line.h)
  zorvex_bench_script(bench_bt_l2cap
    "${b}/l2_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/btl2flood.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py \"$@\"")
  # The benchmark's flood, once, without figures: it must end with every
  # byte at the sink and every probe answered.
  add_test(NAME bt_bench.l2cap_flood_ends_with_every_byte_sunk_and_every_probe_answered
    COMMAND python3 ${b}/l2_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/btl2flood.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py --check)
  set_tests_properties(bt_bench.l2cap_flood_ends_with_every_byte_sunk_and_every_probe_answered
    PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_bench_bt)
