# Processes and their groups and sessions, credentials and the
# authorisation framework, resource limits, and the sysctl tree.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_proc SOURCES
  ${d}/kern_auth.cc
  ${d}/kern_proc.cc
  ${d}/kern_lwp.cc
  ${d}/kern_lwpctl.cc
  ${d}/kern_fork.cc
  ${d}/init_start.cc
  ${d}/kern_prot.cc
  ${d}/kern_resource.cc
  ${d}/kern_sysctl.cc
  ${d}/kern_sysctl_create.cc
  ${d}/kern_sysctl_services.cc
  DEPS secmodel kern_lockobj)
# The general kern and hw nodes (images with the whole kernel).
zorvex_kernel_library(kern_sysctl_base SOURCES ${d}/init_sysctl_base.cc DEPS kern_proc)
