# Interpreter speed against qemu-arm on the same compute-bound program.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
zorvex_bench(bench_sim_arm HOST ${CMAKE_CURRENT_LIST_DIR}/host/interp_bench.cc LIBS sim_arm_testlib)
if(ZORVEX_ARM_CC)
  add_dependencies(bench_sim_arm userprog_compute userprog_compute_mix)
endif()

# The same program built for ARMv4 on every core configuration against the
# ARM926.
zorvex_userprog(compute_v4 ARM ${CMAKE_SOURCE_DIR}/tests/userprog/bench_compute.c LEVEL v4)
zorvex_bench(bench_sim_arm_cores HOST ${CMAKE_CURRENT_LIST_DIR}/host/cores_bench.cc
  LIBS sim_arm_testlib)
if(ZORVEX_ARM_CC)
  add_dependencies(bench_sim_arm_cores userprog_compute_v4)
endif()
