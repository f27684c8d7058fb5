# The debugging build's checks: allocation tracking, poisoning, the guard-page
# allocator, the VM and kqueue checks, the debug switches and dumps.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_debug SOURCES
  ${d}/subr_debug.cc
  ${d}/kern_debugvars.cc
  ${d}/kern_event_debug.cc
  ${PROJECT_SOURCE_DIR}/uvm/uvm_kmguard.cc
  ${PROJECT_SOURCE_DIR}/uvm/uvm_debug_check.cc
  DEPS uvm)
