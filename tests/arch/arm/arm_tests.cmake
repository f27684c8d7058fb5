# Tests of the ARM CPU support: priority levels and the pic framework on a
# test interrupt controller, context switch, user-memory access through the
# core model, CPU identification and the CPU-function table.
set(ARM_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(arm_cpu_tests
  SOURCES ${ARM_TEST_DIR}/tpic.cc ${ARM_TEST_DIR}/arm_spl_test.cc
    ${ARM_TEST_DIR}/arm_switch_test.cc ${ARM_TEST_DIR}/arm_uaccess_test.cc
    ${ARM_TEST_DIR}/arm_cpufunc_test.cc ${ARM_TEST_DIR}/arm_atomic_test.cc
    ${ARM_TEST_DIR}/evcnt_stub.cc
  LIBS arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc ${ARM_TEST_DIR}/host/cp15_log.cc)

# Exceptions and system calls, through an ARM program on the core model.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  zorvex_ktest(arm_trap_tests
    SOURCES ${ARM_TEST_DIR}/trap_test.cc ${ARM_TEST_DIR}/trap_unit_test.cc
      ${ARM_TEST_DIR}/trap_env.cc
    LIBS arch_arm_trap kern_syscall kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR}/host/trap_prog.cc)
  target_compile_definitions(arm_trap_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(arm_trap_tests userprog_trap)
endif()
