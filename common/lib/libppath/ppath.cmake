# Paths into property lists. Header: common/lib/libppath/ppath.h.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(libppath SOURCES
  ${d}/ppath.cc
  ${d}/ppath_object.cc
  ${d}/ppath_typed.cc
  ${d}/ppath_kmem.cc
  DEPS libprop kern_mem libkern)
