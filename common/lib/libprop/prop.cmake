# Property lists: the object library and path queries over it. The
# public header is common/lib/libprop/proplib.h (paths:
# common/lib/libppath/ppath.h).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(libprop SOURCES
  ${d}/prop_object.cc
  ${d}/prop_array.cc
  ${d}/prop_dictionary.cc
  ${d}/prop_string.cc
  ${d}/prop_number.cc
  ${d}/prop_data.cc
  ${d}/prop_bool.cc
  ${d}/prop_kern.cc
  ${d}/prop_ingest.cc
  ${d}/prop_util.cc
  DEPS kern_mem kern_sync arch_arm kern_prf libkern)

