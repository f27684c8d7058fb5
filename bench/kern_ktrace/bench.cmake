# getpid calls per second on the booted board with the system-call and
# return facilities traced to a file, against the same loop untraced in the
# same run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_KTRACE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ktrace)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_KTRACE_DIR})
  zorvex_userprog(ktracegetpid ARM ${b}/ktrace_getpid.c)
  zorvex_bench_script(bench_ktrace_getpid
    "${b}/ktrace_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ktracegetpid.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ktrace)
