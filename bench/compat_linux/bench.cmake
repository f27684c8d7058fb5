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
  set(rounds 1400)
  zorvex_bench_script(bench_compat_linux_sh
    "${ZORVEX_BENCH_COMPAT_LINUX_DIR}/linux_sh_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR} ${ZORVEX_QEMU_ARM} ${rounds}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_compat_linux)

# semop round trips through the Linux IPC row on the SheevaPlug against the
# native System V benchmark on the same board (its program is the
# System V benchmark's, a fragment read later: run after it).
set(ZORVEX_BENCH_LINUX_SEMOP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_linux_semop)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-SHEEVAPLUG-ld0e AND TARGET userprog_sysvipcbench
      AND TARGET userprog_linux_preinit))
    return()
  endif()
  set(b ${ZORVEX_BENCH_LINUX_SEMOP_DIR})
  set(out ${ZORVEX_USERPROG_DIR})
  set(t ${CMAKE_SOURCE_DIR}/tests/compat/linux)
  add_custom_command(
    OUTPUT ${out}/linux_semop
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${ZORVEX_ARM_CC} ${ZORVEX_USERPROG_FLAGS} -marm -I${t} -o ${out}/linux_semop.elf
      ${t}/linux_crt0.S ${t}/linux_note.S ${b}/linux_semop.c -lgcc
    COMMAND ${Python3_EXECUTABLE} ${t}/host/oldabi.py ${out}/linux_semop.elf ${out}/linux_semop
    DEPENDS ${t}/linux_crt0.S ${t}/linux_note.S ${b}/linux_semop.c ${t}/linux_sys.h
      ${t}/host/oldabi.py
    COMMENT "Old-convention Linux ARM semop benchmark"
    VERBATIM)
  add_custom_target(userprog_linux_semop ALL DEPENDS ${out}/linux_semop)
  zorvex_bench_script(bench_linux_semop_boot
    "${b}/linux_semop_bench.py $<TARGET_FILE:zorvex-SHEEVAPLUG-ld0e> ${out} ${out}/sysvipcbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
function(zorvex_bench_linux_semop_later)
  cmake_language(DEFER CALL zorvex_bench_linux_semop_after)
endfunction()
function(zorvex_bench_linux_semop_after)
  cmake_language(DEFER CALL zorvex_bench_linux_semop)
endfunction()
cmake_language(DEFER CALL zorvex_bench_linux_semop_later)
