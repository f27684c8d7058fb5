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
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_ktrace_getpid
    CONTENT "#!/bin/sh\nexec python3 ${b}/ktrace_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ktracegetpid.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_ktrace)
