# The machine-independent virtual-memory system: physical pages and the
# page allocator, address maps and their operations, placement, amaps and
# anons, anonymous objects, the fault handler, kernel memory and u-areas.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(uvm SOURCES
  ${d}/uvm_page.cc
  ${d}/uvm_pglist.cc
  ${d}/uvm_pdpolicy.cc
  ${d}/uvm_pdaemon.cc
  ${d}/uvm_loan.cc
  ${d}/uvm_object.cc
  ${d}/uvm_map.cc
  ${d}/uvm_map_place.cc
  ${d}/uvm_map_ops.cc
  ${d}/uvm_amap.cc
  ${d}/uvm_anon.cc
  ${d}/uvm_aobj.cc
  ${d}/uvm_fault.cc
  ${d}/uvm_km.cc
  ${d}/uvm_glue.cc
  ${d}/uvm_prop.cc
  ${d}/uvm_coredump.cc
  ${d}/uvm_readahead.cc
  ${d}/uvm_emap.cc
  ${d}/uvm_init.cc)
# The placement knob in the sysctl tree (images with the sysctl tree).
zorvex_kernel_library(uvm_sysctl SOURCES ${d}/uvm_map_sysctl.cc ${d}/uvm_meter.cc ${d}/uvm_pdpolicy_sysctl.cc DEPS uvm kern_proc)
# The vnode pager and the memory-mapping calls (over descriptors and vnodes).
zorvex_kernel_library(uvm_mmap SOURCES ${d}/uvm_vnode.cc ${d}/uvm_mmap.cc ${d}/uvm_io.cc ${d}/uvm_unix.cc
  DEPS uvm kern_vfs)
# The buffer-cache windows (copies through uiomove).
zorvex_kernel_library(uvm_ubc SOURCES ${d}/uvm_bio.cc ${d}/uvm_pager.cc DEPS uvm kern_vfs)
# The device pager (mappings of character devices through their drivers).
zorvex_kernel_library(uvm_device SOURCES ${d}/uvm_device.cc DEPS uvm kern_autoconf)
# Swap areas, the drum and swapctl (over the vnodes of devices and files).
zorvex_kernel_library(uvm_swap SOURCES ${d}/uvm_swap.cc DEPS uvm uvm_ubc kern_vfs kern_physio kern_disk libkern_blist)
