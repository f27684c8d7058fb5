# The kernel-world test framework.
zorvex_kernel_library(ktest_kern SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktest.cc
  ${CMAKE_CURRENT_LIST_DIR}/kvm.cc)
zorvex_host_library(ktest_runner SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/runner.cc
  DEPS sim_boards ktest_kern GTest::gtest)
# Every program the runner starts places the kernel world's statics where
# it can put them back for each new machine (zorvex_kworld_script).
target_link_options(ktest_runner INTERFACE "-Wl,-T,${ZORVEX_KWORLD_SCRIPT}")
# The machine's clock as uptime for test kernels without the timecounters,
# and the board identity of those without a configuration; linked whole
# into every test and benchmark, overridden by the real ones.
zorvex_kernel_library(ktest_clock_standin SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_standin.cc
  ${CMAKE_CURRENT_LIST_DIR}/ident_standin.cc)
