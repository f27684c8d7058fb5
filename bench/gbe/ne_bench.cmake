# TCP bulk throughput from the host into an ARM sink over the TWINTAIL's
# ne0 against the DE2120's mvgbe0 in the same run, each with a host TAP as
# its cable (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_NE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ne_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(g ${ZORVEX_BENCH_NE_DIR})
  # MIB as ne_bench.py has it.
  zorvex_userprog(negbesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_NE=1)
  zorvex_userprog(gbenesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4)
  zorvex_bench_script(bench_ne_tcp
    "${g}/ne_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/negbesink.zorvex.elf $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/gbenesink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ne_tcp)
