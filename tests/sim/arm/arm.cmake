# Tests of the ARM core model (machine world).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_host_library(sim_arm_testlib SOURCES ${d}/host/userspace.cc DEPS sim_boards)
target_compile_definitions(sim_arm_testlib PUBLIC ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")

zorvex_host_test(sim_arm_diff_test SOURCES ${d}/host/diff_test.cc LIBS sim_arm_testlib)
zorvex_host_test(sim_arm_mmu_test SOURCES ${d}/host/mmu_test.cc LIBS sim_arm_testlib)
zorvex_userprog(vfp ARM ${CMAKE_SOURCE_DIR}/tests/userprog/vfp_prog.c
  CFLAGS -mfpu=vfp -mfloat-abi=softfp -fno-math-errno)
if(ZORVEX_ARM_CC)
  add_dependencies(sim_arm_diff_test userprog_insn userprog_vfp)
endif()
zorvex_host_test(sim_arm_core_test SOURCES ${d}/host/core_test.cc LIBS sim_boards)
