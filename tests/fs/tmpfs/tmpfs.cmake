# tmpfs over the real VM system.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(TMPFS_VM_LIBS uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
  sync_env kern_lockobj kern_sync arch_arm kern_prf)
zorvex_ktest(tmpfs_mem_tests SOURCES ${d}/tmpfs_mem_test.cc LIBS tmpfs_mem ${TMPFS_VM_LIBS})
# The file system calls on tmpfs, with real user pages.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(tmpfs_env SOURCES ${d}/tmpfs_env.cc DEPS tsup_vfs tsup_proc tsup_user tmpfs kern_vfs)
  set(TMPFS_CALL_LIBS tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf
    kern_proc secmodel ${TMPFS_VM_LIBS})
  zorvex_ktest(tmpfs_calls_tests SOURCES ${d}/tmpfs_calls_test.cc LIBS ${TMPFS_CALL_LIBS})
  zorvex_ktest(tmpfs_mount_tests SOURCES ${d}/tmpfs_mount_test.cc LIBS ${TMPFS_CALL_LIBS})
  zorvex_ktest(tmpfs_vnops_tests SOURCES ${d}/tmpfs_vnops_test.cc LIBS tsup_fs ${TMPFS_CALL_LIBS})
  # Rename's steps and the checks that stop them on a wrong state.
  zorvex_ktest(tmpfs_rename_steps_tests SOURCES ${d}/tmpfs_rename_steps_test.cc
    LIBS ${TMPFS_CALL_LIBS})
  foreach(c "exit_fdvp_unlocked|VOP_ISLOCKED\\(fdvp\\) == LK_EXCLUSIVE"
      "exit_tdvp_unlocked|VOP_ISLOCKED\\(tdvp\\) == LK_EXCLUSIVE"
      "exit_fvp_unlocked|VOP_ISLOCKED\\(fvp\\) == LK_EXCLUSIVE"
      "exit_tvp_unlocked|\\(tvp == NULL\\) \\|\\| \\(VOP_ISLOCKED\\(tvp\\) == LK_EXCLUSIVE\\)"
      "exit_fdvp_is_tvp|\"fdvp != tvp\""
      "exit_tdvp_is_fvp|\"tdvp != fvp\""
      "lock_a_file|\"node->tn_type == VDIR\""
      "lock_another_node|\"node->tn_vnode == vp\"")
    string(FIND "${c}" "|" bar)
    string(SUBSTRING "${c}" 0 ${bar} t)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${c}" ${bar} -1 msg)
    zorvex_expect_failure(tmpfs_rename_steps.${t}_stops "kernel assertion [^\n]*${msg}"
      $<TARGET_FILE:tmpfs_rename_steps_tests> --gtest_also_run_disabled_tests
      --gtest_filter=tmpfs_rename_steps.DISABLED_${t})
  endforeach()
  # The same calls from an ARM program on the core model.
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  if(ZORVEX_ARM_CC)
    zorvex_userprog(fs ARM ${d}/fs_prog.c ${d}/fs_sys.S)
    set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
    zorvex_ktest(tmpfs_arm_tests
      SOURCES ${d}/tmpfs_arm_test.cc ${a}/trap_env_vm.cc ${a}/trap_image.cc
      LIBS tsup_prog arch_arm_trap ${TMPFS_CALL_LIBS}
      HOST ${a}/host/trap_prog.cc)
    target_compile_definitions(tmpfs_arm_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
    add_dependencies(tmpfs_arm_tests userprog_fs)
  endif()
endif()
# The pseudo-terminal clone device on tmpfs device nodes.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(tty_ptm_test SOURCES ${CMAKE_SOURCE_DIR}/tests/kern/tty/ptm_test.cc
    LIBS kern_tty_ptm kern_tty ${TMPFS_CALL_LIBS})
  # Line editing through a pair from an ARM program.
  if(ZORVEX_ARM_CC)
    set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
    zorvex_userprog(pty ARM ${d}/pty_prog.c ${d}/pty_sys.S)
    zorvex_ktest(pty_arm_test
      SOURCES ${d}/pty_arm_test.cc ${a}/trap_env_vm.cc ${a}/trap_image.cc
      LIBS tsup_prog arch_arm_trap kern_tty_ptm kern_tty ${TMPFS_CALL_LIBS}
      HOST ${a}/host/trap_prog.cc)
    target_compile_definitions(pty_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
    add_dependencies(pty_arm_test userprog_pty)
  endif()
endif()
