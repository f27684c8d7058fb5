# TCP from the host's stack into a program on the booted TWINTAIL: through
# the Prism card's wi0 and the emulated access point bridged to a TAP,
# against the on-board ne0 over a TAP, in the same run (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_WI_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_wi)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  zorvex_userprog(wibenchsink ARM ${PROJECT_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S ${PROJECT_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES WI=1 TCP=1 TCP_SINK=1)
  # MIB as wi_bench.py has it: the sink's own sending phase is not timed.
  zorvex_userprog(winesink ARM ${PROJECT_SOURCE_DIR}/bench/gbe/sink.c
    ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S DEFINES MIB=4 SINK_NE=1)
  zorvex_bench_script(bench_wi_tcp
    "${ZORVEX_BENCH_WI_DIR}/wi_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/wibenchsink.zorvex.elf ${ZORVEX_USERPROG_DIR}/winesink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_wi)
