# The kernel-world test framework.
zorvex_kernel_library(ktest_kern SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktest.cc
  ${CMAKE_CURRENT_LIST_DIR}/kvm.cc)
zorvex_host_library(ktest_runner SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/runner.cc
  DEPS sim_boards ktest_kern GTest::gtest)
