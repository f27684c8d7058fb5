# The debugging build's memory checks: allocation tracking, poisoning and
# the guard-page allocator.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_debug SOURCES
  ${d}/subr_debug.cc
  ${d}/kern_debugvars.cc
  ${d}/kern_event_debug.cc
  ${PROJECT_SOURCE_DIR}/uvm/uvm_kmguard.cc
  DEPS uvm)
