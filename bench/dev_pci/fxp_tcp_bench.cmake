# TCP bulk throughput from the host into an ARM sink over the IQ80321's
# fxp0 against the TWINTAIL's ne0, each with a host TAP as its cable
# (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_FXP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_fxp_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-wd0 AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as fxp_tcp_bench.py has it.
  zorvex_userprog(fxpsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_FXP=1)
  zorvex_userprog(nesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_NE=1)
  zorvex_bench_script(bench_fxp_tcp
    "${ZORVEX_BENCH_FXP_DIR}/fxp_tcp_bench.py $<TARGET_FILE:zorvex-IQ80321-wd0> ${ZORVEX_USERPROG_DIR}/fxpsink.zorvex.elf $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/nesink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_fxp_tcp)
