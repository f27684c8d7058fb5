# Tests of the ARM CPU support: priority levels and the pic framework on a
# test interrupt controller, context switch, user-memory access through the
# core model, CPU identification and the CPU-function table.
set(ARM_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(arm_cpu_tests
  SOURCES ${ARM_TEST_DIR}/tpic.cc ${ARM_TEST_DIR}/arm_spl_test.cc ${ARM_TEST_DIR}/panic_catch.cc
    ${ARM_TEST_DIR}/arm_switch_test.cc ${ARM_TEST_DIR}/arm_uaccess_test.cc
    ${ARM_TEST_DIR}/arm_cpufunc_test.cc ${ARM_TEST_DIR}/arm_atomic_test.cc
    ${ARM_TEST_DIR}/evcnt_stub.cc ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
  LIBS arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc ${ARM_TEST_DIR}/host/cp15_log.cc
    ${ARM_TEST_DIR}/host/fault_word.cc)

# The ARM11 CPU-function tables and the colour choice on an ARM1176 core (its set-up before the
# coprocessor 15 log's, which wraps the core's hooks).
zorvex_ktest(arm11_cpu_tests
  SOURCES ${ARM_TEST_DIR}/arm11_cpufunc_test.cc ${ARM_TEST_DIR}/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
  LIBS arch_arm_v6 arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/arm1176_core.cc ${ARM_TEST_DIR}/host/cp15_log.cc)

# The other cores of the machine, the StrongARM CPU functions and the
# boot options of the CPU set-up routines.
zorvex_ktest(arm_sa1_tests
  SOURCES ${ARM_TEST_DIR}/arm_sa1_test.cc ${ARM_TEST_DIR}/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
  LIBS arch_arm_sa1 arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/arm_cores.cc ${ARM_TEST_DIR}/host/cp15_log.cc)
zorvex_expect_failure(sa1_core.a_nonzero_process_id_stops_the_machine
  "StrongARM process ID 0x02000000 written: only 0 is supported"
  $<TARGET_FILE:arm_sa1_tests> --gtest_also_run_disabled_tests
  --gtest_filter=sa1_core.DISABLED_a_nonzero_process_id_stops_the_machine)

# The other cores' own coprocessor 15 registers and the ARM1136 cycle
# counter's delay.
zorvex_ktest(arm_cores_tests
  SOURCES ${ARM_TEST_DIR}/arm_cores_test.cc ${ARM_TEST_DIR}/evcnt_stub.cc
  LIBS arch_arm_v6 arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/arm_cores.cc)
zorvex_expect_failure(arm_cores.a_range_end_without_its_start_stops_the_machine
  "cache range end 0xc0001fff without its start"
  $<TARGET_FILE:arm_cores_tests> --gtest_also_run_disabled_tests
  --gtest_filter=arm_cores.DISABLED_a_range_end_without_its_start_stops_the_machine)

# The ARM920T, FA526, ARM10 and Sheeva CPU-function tables (and the
# ARM1136's selection) on the model's cores.
zorvex_ktest(arm_cpufunc_cores_tests
  SOURCES ${ARM_TEST_DIR}/arm_cpufunc_cores_test.cc ${ARM_TEST_DIR}/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
  LIBS arch_arm_arm9 arch_arm_fa526 arch_arm_arm10 arch_arm_sheeva arch_arm_v6 arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/arm_cores.cc ${ARM_TEST_DIR}/host/cp15_log.cc)

# The VFP unit's support on an ARM1176 core.
zorvex_ktest(arm_vfp_tests
  SOURCES ${ARM_TEST_DIR}/arm_vfp_test.cc ${ARM_TEST_DIR}/panic_catch.cc
  LIBS arch_arm_vfp arch_arm_trap kern_syscall kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/arm1176_core.cc)

# Fast soft interrupts over the thread services and the test controller.
zorvex_ktest(arm_softint_fast_tests
  SOURCES ${ARM_TEST_DIR}/arm_softint_fast_test.cc ${ARM_TEST_DIR}/tpic.cc
  LIBS thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm_softint_fast
    arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
# A handler that comes back holding a spin mutex is reported with its
# address and the count it left.
zorvex_expect_failure(arm_softint_fast_fatal.a_handler_keeping_a_spin_mutex_is_reported
  "arm_softint_fast: handler at 0x[0-9a-f]+\n[^\n]*\"curcpu\\(\\)->ci_mtx_count == 0\" failed[^\n]* softint_execute: ci_mtx_count \\(-1\\) != 0, sh_func 0x[0-9a-f]+"
  $<TARGET_FILE:arm_softint_fast_tests> --gtest_also_run_disabled_tests
  --gtest_filter=arm_softint_fast.DISABLED_a_handler_keeping_a_spin_mutex_is_reported)

# The mask model of the priority levels, on a board of its own over the
# same controller; without the pic framework, whose library holds the
# pic model's levels.
set(ARM_MASK_SOURCES ${ARM_TEST_DIR}/mask_board.cc ${ARM_TEST_DIR}/arm_spl_mask_test.cc)
zorvex_ktest(arm_spl_mask_tests
  SOURCES ${ARM_MASK_SOURCES} ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
  LIBS kern_prf tsup_levels_stubs
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_intr_mask(arm_spl_mask_tests)
# The same test linked with the pic framework's levels as well (pic.cc,
# which the tests' other libraries hold): the link must fail on the model.
add_executable(arm_intr_model_mixed EXCLUDE_FROM_ALL ${ARM_MASK_SOURCES}
  ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc ${ARM_TEST_DIR}/evcnt_stub.cc
  ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_intr_mask(arm_intr_model_mixed)
zorvex_link_whole(arm_intr_model_mixed kern_prf libkern ktest_clock_standin)
target_link_libraries(arm_intr_model_mixed PRIVATE ktest_runner sim_boards arch_arm)
target_link_options(arm_intr_model_mixed PRIVATE -Wl,--undefined=pic_pending_ipls)
zorvex_expect_failure(arm_intr_model.pic_and_mask_in_one_image_fail_to_link
  "multiple definition of `intr_model_owner'"
  ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target arm_intr_model_mixed)

# The pmap: a booted kernel pmap over the board's RAM (pmap_fixture, also
# for the VM system's tests), and the pmap's own tests over stand-ins for
# the page array and kernel memory.
zorvex_kernel_library(pmap_fixture SOURCES ${ARM_TEST_DIR}/pmap_fixture.cc)
zorvex_ktest(arm_pmap_tests
  SOURCES ${ARM_TEST_DIR}/pmap_env.cc ${ARM_TEST_DIR}/pmap_boot_test.cc
    ${ARM_TEST_DIR}/bus_dma_test.cc ${ARM_TEST_DIR}/pmap_space_test.cc
    ${ARM_TEST_DIR}/bus_space_test.cc ${ARM_TEST_DIR}/panic_catch.cc
  LIBS pmap_fixture arch_arm_pmap arch_marvell_dma arch_arm mem_km_fixture kern_mem sync_env kern_sync kern_prf
  HOST ${ARM_TEST_DIR}/host/regfile_model.cc ${ARM_TEST_DIR}/host/cp15_log.cc)

# The pmap's cache colours on a virtually indexed data cache.
zorvex_ktest(arm_pmap_vipt_tests
  SOURCES ${ARM_TEST_DIR}/pmap_env.cc ${ARM_TEST_DIR}/pmap_vipt_test.cc
  LIBS pmap_fixture arch_arm_pmap_vipt arch_arm_pmap arch_marvell_dma arch_arm mem_km_fixture kern_mem sync_env kern_sync kern_prf
  HOST ${ARM_TEST_DIR}/host/regfile_model.cc)

# Exceptions and system calls, through an ARM program on the core model.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  zorvex_ktest(arm_trap_tests
    SOURCES ${ARM_TEST_DIR}/trap_test.cc ${ARM_TEST_DIR}/trap_unit_test.cc
      ${ARM_TEST_DIR}/trap_env.cc ${ARM_TEST_DIR}/trap_run.cc
      ${ARM_TEST_DIR}/trap_image.cc ${ARM_TEST_DIR}/trap_irq_test.cc ${ARM_TEST_DIR}/tpic.cc
    LIBS arch_arm_trap kern_syscall kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR}/host/trap_prog.cc ${ARM_TEST_DIR}/host/tpic_model.cc)
  target_compile_definitions(arm_trap_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(arm_trap_tests userprog_trap)
  zorvex_expect_failure(arm_trap_fatal.kernel_null_dereference_is_a_fatal_data_abort
    "arm_trap: the line before the fault\nFatal kernel mode data abort: 'External Non-Linefetch Abort \\(S\\)'\ntrapframe: [^\n]*\nFSR=00000008, FAR=00000000, [^!]*panic: Fatal abort"
    $<TARGET_FILE:arm_trap_tests> --gtest_also_run_disabled_tests
    --gtest_filter=arm_trap.DISABLED_kernel_null_dereference_is_a_fatal_data_abort)
endif()

# The same program over the real VM system and pmap.
if(ZORVEX_ARM_CC)
  zorvex_ktest(arm_trap_vm_tests
    SOURCES ${ARM_TEST_DIR}/trap_vm_test.cc ${ARM_TEST_DIR}/trap_env_vm.cc
      ${ARM_TEST_DIR}/trap_run.cc ${ARM_TEST_DIR}/trap_image.cc
    LIBS arch_arm_trap kern_syscall uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR}/host/trap_prog.cc)
  target_compile_definitions(arm_trap_vm_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(arm_trap_vm_tests userprog_trap)
endif()

# The trap program over the real VM system and pmap on the other cores,
# each with its own CPU-function table.
if(ZORVEX_ARM_CC)
  zorvex_ktest(arm_cores_trap_vm_tests
    SOURCES ${ARM_TEST_DIR}/arm_cores_trap_vm_test.cc ${ARM_TEST_DIR}/trap_env_vm.cc
      ${ARM_TEST_DIR}/trap_run.cc ${ARM_TEST_DIR}/trap_image.cc
    LIBS arch_arm_trap kern_syscall uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm_arm9 arch_arm_arm10 arch_arm_sheeva
      arch_arm_v6 arch_arm kern_prf
    HOST ${ARM_TEST_DIR}/host/trap_prog.cc ${ARM_TEST_DIR}/host/arm_cores.cc)
  target_compile_definitions(arm_cores_trap_vm_tests PRIVATE
    ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(arm_cores_trap_vm_tests userprog_trap userprog_trap_v4t)
endif()

# Raw I/O's mapping of user pages into kernel space, over the real VM system.
zorvex_ktest(arm_vmapbuf_tests
  SOURCES ${ARM_TEST_DIR}/vmapbuf_test.cc ${ARM_TEST_DIR}/panic_catch.cc
  LIBS arch_arm_vmapbuf uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
    sync_env kern_lockobj kern_sync arch_arm kern_prf)
