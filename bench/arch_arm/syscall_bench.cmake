# Null system calls from user mode against qemu-arm on the same loop.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  zorvex_bench(bench_arm_syscall
    KERNEL ${CMAKE_CURRENT_LIST_DIR}/getpid_work.cc ${CMAKE_SOURCE_DIR}/tests/arch/arm/trap_env.cc
      ${CMAKE_SOURCE_DIR}/tests/arch/arm/trap_image.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/getpid_bench.cc
    LIBS arch_arm_trap kern_syscall kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
      ktest_kern sim_arm_testlib)
  target_compile_definitions(bench_arm_syscall PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(bench_arm_syscall userprog_getpid)
endif()
