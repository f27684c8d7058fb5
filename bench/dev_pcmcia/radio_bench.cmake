# TCP from the host's stack into a program on the booted TWINTAIL through
# each of the an, awi, ray and cnw radio cards against the Prism card's
# wi0, in the same run (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_RADIO_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_radio)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  set(progs "")
  foreach(def AN AWI RAY CNW)
    string(TOLOWER ${def} tag)
    zorvex_userprog(${tag}benchsink ARM ${PROJECT_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
      ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S ${PROJECT_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
      DEFINES ${def}=1 TCP=1 TCP_SINK=1)
    string(APPEND progs " ${ZORVEX_USERPROG_DIR}/${tag}benchsink.zorvex.elf")
  endforeach()
  # wi0's sink comes from wi_bench.cmake.
  zorvex_bench_script(bench_radio_tcp
    "${ZORVEX_BENCH_RADIO_DIR}/radio_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_USERPROG_DIR}/wibenchsink.zorvex.elf${progs} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_radio)
