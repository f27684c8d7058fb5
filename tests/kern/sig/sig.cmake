# Signals, exit and wait, and the LWP calls, on the process environment.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(sig_env SOURCES ${d}/sig_env.cc)
set(SIG_TEST_LIBS sig_env kern_sig proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(sig_post_test SOURCES ${d}/sig_post_test.cc LIBS ${SIG_TEST_LIBS})
zorvex_ktest(sig_exit_test SOURCES ${d}/sig_exit_test.cc LIBS ${SIG_TEST_LIBS})
zorvex_ktest(sig_lwp_test SOURCES ${d}/sig_lwp_test.cc LIBS ${SIG_TEST_LIBS})
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  zorvex_ktest(sig_exec_test SOURCES ${d}/exec_test.cc ${d}/exec_vnode.cc LIBS kern_exec ${SIG_TEST_LIBS}
    HOST ${d}/host/exec_file.cc)
  target_compile_definitions(sig_exec_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(sig_exec_test userprog_trap)
endif()
zorvex_ktest(sig_exec_aout_test SOURCES ${d}/exec_aout_test.cc ${d}/exec_vnode.cc
  LIBS kern_exec_aout kern_exec ${SIG_TEST_LIBS} HOST ${d}/host/exec_file.cc)
target_compile_definitions(sig_exec_aout_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
if(ZORVEX_ARM_CC)
  set(ARM_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_ktest(sig_arm_tests
    SOURCES ${d}/sig_arm_test.cc ${d}/exec_vnode.cc ${ARM_TEST_DIR}/trap_env_vm.cc
      ${ARM_TEST_DIR}/trap_image.cc
    LIBS tsup_runner kern_exec kern_sig arch_arm_trap kern_syscall uvm_env pmap_fixture uvm libprop arch_arm_pmap
      kern_proc secmodel kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR}/host/trap_prog.cc ${d}/host/exec_file.cc)
  target_compile_definitions(sig_arm_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(sig_arm_tests userprog_sig userprog_execprog userprog_lwpprog)
endif()
# exec from a mounted tmpfs.
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(exec_vfs_tests SOURCES ${d}/exec_vfs_test.cc ${d}/tmpfs_prog.cc
    LIBS kern_exec_vfs kern_exec kern_sig tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf
      kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
      sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${d}/host/exec_file.cc)
  target_compile_definitions(exec_vfs_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(exec_vfs_tests userprog_execprog)
endif()
# Profiling samples need the statistics clock.
zorvex_ktest(sig_prof_test SOURCES ${d}/sig_prof_test.cc LIBS time_testclock kern_time ${SIG_TEST_LIBS})
# exec, fork, wait4 and posix_spawn from an ARM program on a mounted tmpfs.
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(ARM_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_ktest(proc_arm_tests
    SOURCES ${d}/proc_arm_test.cc ${d}/proc_arm_env.cc ${d}/tmpfs_prog.cc ${ARM_TEST_DIR}/trap_env_vm.cc
      ${ARM_TEST_DIR}/trap_image.cc
    LIBS kern_exec_vfs kern_exec kern_sig arch_arm_trap tmpfs_env vfs_syscalls tmpfs kern_syscall uvm_mmap
      kern_vfs devsw_none kern_autoconf
      kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
      sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR}/host/trap_prog.cc ${d}/host/exec_file.cc)
  target_compile_definitions(proc_arm_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(proc_arm_tests userprog_procprog userprog_interpprog userprog_interp)
endif()
# A process looping on a fault whose signal is blocked or ignored, on the
# booted board: the clock preempts it and its parent kills it.
function(zorvex_trapkill_board_test)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_ROOT_IMAGE AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(u ${CMAKE_SOURCE_DIR}/tests/userprog)
  zorvex_userprog(trapkill ARM ${u}/trapkill_prog.c ${u}/ev_asm.S ${u}/sig_asm.S)
  add_test(NAME sig_board.a_process_looping_on_a_fault_is_preempted_and_killed
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/kern/sig/host/trapkill_board_test.py
      ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/trapkill.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/trapkill_board_images)
endfunction()
cmake_language(DEFER CALL zorvex_trapkill_board_test)
# The process program as an a.out file, exec'd by its ELF twin from tmpfs.
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(u ${CMAKE_SOURCE_DIR}/tests/userprog)
  set(aout_src ${u}/crt0.S ${u}/lib.c ${u}/proc_prog.c ${u}/proc_asm.S ${u}/sig_asm.S
    ${u}/sys_zorvex.S)
  add_custom_command(
    OUTPUT ${ZORVEX_USERPROG_DIR}/procprog.aout
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORVEX_USERPROG_DIR}
    COMMAND ${ZORVEX_ARM_CC} ${ZORVEX_USERPROG_FLAGS} -marm -I${u} -Wl,-N -Wl,-Ttext=0x1000
      -Wl,--no-warn-rwx-segments -Wl,--no-warn-execstack -o ${ZORVEX_USERPROG_DIR}/procprog.aout.elf ${aout_src} -lgcc
    COMMAND python3 ${d}/host/mkaout.py ${ZORVEX_USERPROG_DIR}/procprog.aout.elf
      ${ZORVEX_USERPROG_DIR}/procprog.aout
    DEPENDS ${aout_src} ${u}/lib.h ${u}/call_stub.h ${d}/host/mkaout.py
    COMMENT "ARM a.out program procprog"
    VERBATIM)
  add_custom_target(userprog_procprog_aout ALL DEPENDS ${ZORVEX_USERPROG_DIR}/procprog.aout)
  set(ARM_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_ktest(aout_arm_tests
    SOURCES ${d}/aout_arm_test.cc ${d}/proc_arm_env.cc ${d}/tmpfs_prog.cc ${ARM_TEST_DIR}/trap_env_vm.cc
      ${ARM_TEST_DIR}/trap_image.cc
    LIBS kern_exec_aout kern_exec_vfs kern_exec kern_sig arch_arm_trap tmpfs_env vfs_syscalls tmpfs
      kern_syscall uvm_mmap kern_vfs devsw_none kern_autoconf
      kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
      sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR}/host/trap_prog.cc ${d}/host/exec_file.cc)
  target_compile_definitions(aout_arm_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(aout_arm_tests userprog_procprog userprog_procprog_aout)
endif()
