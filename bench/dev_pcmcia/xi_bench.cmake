# TCP from the host into an ARM sink over a Xircom CE card in the
# TWINTAIL's socket against the board's own ne0, each with a host TAP as
# its cable (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_XI_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_xi_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as xi_bench.py has it.
  zorvex_userprog(xisink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_XI=1)
  zorvex_userprog(nexisink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_NE=1)
  zorvex_bench_script(bench_xi_tcp
    "${ZORVEX_BENCH_XI_DIR}/xi_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/xisink.zorvex.elf ${ZORVEX_USERPROG_DIR}/nexisink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_xi_tcp)
