# msgsnd+msgrcv and semop pairs per second between two processes on the
# booted board (the wd0e image with the System V options, whose init is the
# benchmark program), against the same program built for the host and run
# over the host's own System V IPC.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SYSVIPC_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_sysvipc)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e-sysvipc))
    return()
  endif()
  set(b ${ZORVEX_BENCH_SYSVIPC_DIR})
  set(u ${PROJECT_SOURCE_DIR}/tests/userprog)
  zorvex_userprog(sysvipcbench ARM ${b}/sysvipc.c ${u}/sysv_asm.S ${u}/ev_asm.S)
  add_executable(sysvipcbench_host ${b}/sysvipc.c)
  set_source_files_properties(${b}/sysvipc.c TARGET_DIRECTORY sysvipcbench_host
    PROPERTIES LANGUAGE C)
  target_compile_definitions(sysvipcbench_host PRIVATE HOSTED)
  zorvex_bench_script(bench_sysvipc_boot
    "${b}/sysvipc_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e-sysvipc> ${ZORVEX_USERPROG_DIR}/sysvipcbench.zorvex.elf $<TARGET_FILE:sysvipcbench_host> ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
# The image is made by a deferred call of tests/kern/sysv, a fragment read
# after this one: run after it.
function(zorvex_bench_sysvipc_after_the_image)
  cmake_language(DEFER CALL zorvex_bench_sysvipc)
endfunction()
cmake_language(DEFER CALL zorvex_bench_sysvipc_after_the_image)
