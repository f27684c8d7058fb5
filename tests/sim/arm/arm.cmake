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

# One instruction above ARMv4 each, in programs built for ARMv4: which
# cores run it, against qemu-arm's nearest CPU of each level.
foreach(probe clz bx tblx ldrex)
  string(TOUPPER ${probe} def)
  zorvex_userprog(level_${probe} ARM ${CMAKE_SOURCE_DIR}/tests/userprog/level_prog.c
    DEFINES PROBE_${def} LEVEL v4)
endforeach()
zorvex_host_test(sim_arm_level_test SOURCES ${d}/host/level_test.cc LIBS sim_arm_testlib)
if(ZORVEX_ARM_CC)
  add_dependencies(sim_arm_level_test userprog_level_clz userprog_level_bx userprog_level_tblx
    userprog_level_ldrex)
endif()
zorvex_host_test(sim_arm_core_test SOURCES ${d}/host/core_test.cc LIBS sim_boards)
zorvex_host_test(sim_arm_cp15_test SOURCES ${d}/host/cp15_profile_test.cc LIBS sim_boards)
