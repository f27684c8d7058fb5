# The old-convention shell's script on the booted board and under qemu-arm
# in the same run: wall time per round of forks, executions, pipes,
# redirections and directory work. A script in the benchmark directory,
# as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_COMPAT_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_compat_linux)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(rounds 800)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_compat_linux_sh
    CONTENT "#!/bin/sh\nexec python3 ${ZORVEX_BENCH_COMPAT_LINUX_DIR}/linux_sh_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR} ${ZORVEX_QEMU_ARM} ${rounds}\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_compat_linux)
