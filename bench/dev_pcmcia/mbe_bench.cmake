# TCP from the host into an ARM sink over an MB86960 card (the FMV-J182
# "Ver.02") in the TWINTAIL's socket against the board's own ne0, each
# with a host TAP as its cable (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_MBE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_mbe_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as mbe_bench.py has it.
  zorvex_userprog(mbesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_MBE=1)
  zorvex_userprog(nembesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_NE=1)
  zorvex_bench_script(bench_mbe_tcp
    "${ZORVEX_BENCH_MBE_DIR}/mbe_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/mbesink.zorvex.elf ${ZORVEX_USERPROG_DIR}/nembesink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_mbe_tcp)
