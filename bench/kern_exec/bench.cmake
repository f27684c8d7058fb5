# Fork, exec, exit and wait of ARM programs per second against the same
# loops built for ARM Linux under qemu-arm, and fork + exec against the
# host's own.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(b ${CMAKE_CURRENT_LIST_DIR})
  set(s ${CMAKE_SOURCE_DIR}/tests/kern/sig)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  set(rounds 7200)
  set(exit_rounds 18000)	# a fork without exec is far cheaper: more, for as long a phase
  # qemu-arm's loops: fewer, for a phase of seconds, not a minute.
  set(linux_rounds 720)
  set(linux_exit_rounds 3600)
  zorvex_userprog(exit0 ARM ${b}/exit0.c)
  zorvex_userprog(forkexec ARM ${b}/forkexec.c ${b}/forkexec_sys.S
    DEFINES ROUNDS=${rounds} LINUX_ROUNDS=${linux_rounds} QEMU_ARM="${ZORVEX_QEMU_ARM}"
      EXIT0_LINUX="${ZORVEX_USERPROG_DIR}/exit0.linux.elf")
  zorvex_userprog(forkexit ARM ${b}/forkexec.c ${b}/forkexec_sys.S
    DEFINES ROUNDS=${exit_rounds} LINUX_ROUNDS=${linux_exit_rounds} FORK_ONLY=1)
  zorvex_bench(bench_kern_exec
    KERNEL ${b}/forkexec_work.cc ${s}/proc_arm_env.cc ${s}/tmpfs_prog.cc ${a}/trap_env_vm.cc
      ${a}/trap_image.cc
    HOST ${b}/host/forkexec_bench.cc ${s}/host/exec_file.cc ${a}/host/trap_prog.cc
      ${PROJECT_SOURCE_DIR}/bench/host/machine_setups.cc
    LIBS kern_exec_vfs kern_exec kern_sig arch_arm_trap tmpfs_env vfs_syscalls tmpfs kern_syscall
      kern_vfs devsw_none kern_autoconf
      kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
      sync_env kern_lockobj kern_sync arch_arm kern_prf ktest_kern sim_arm_testlib)
  target_compile_definitions(bench_kern_exec PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}"
    FORK_ROUNDS=${rounds} FORKEXIT_ROUNDS=${exit_rounds} FORK_LINUX_ROUNDS=${linux_rounds}
    FORKEXIT_LINUX_ROUNDS=${linux_exit_rounds})
  # The host's own fork + exec, the bound a user knows, beside qemu-arm.
  add_executable(kern_exec_hostforkexec ${b}/host/hostforkexec.c)
  set_source_files_properties(${b}/host/hostforkexec.c TARGET_DIRECTORY kern_exec_hostforkexec
    PROPERTIES LANGUAGE C)
  target_link_options(kern_exec_hostforkexec PRIVATE -static)
  target_compile_definitions(bench_kern_exec PRIVATE
    HOST_FORKEXEC="$<TARGET_FILE:kern_exec_hostforkexec>")
  add_dependencies(bench_kern_exec userprog_exit0 userprog_forkexec userprog_forkexit
    kern_exec_hostforkexec)
endif()
