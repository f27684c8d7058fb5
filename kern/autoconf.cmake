# Device configuration: autoconfiguration and deferred configuration, the
# device accessors and switches, power management, driver control, hook
# lists and the boot-time configuration editor. The tables they read come
# from the configuration generator (conf/kernels.cmake).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_autoconf SOURCES
  ${d}/subr_autoconf.cc
  ${d}/subr_autoconf_defer.cc
  ${d}/subr_device.cc
  ${d}/subr_devsw.cc
  ${d}/kern_pmf.cc
  ${d}/kern_drvctl.cc
  ${d}/kern_hook.cc
  ${d}/subr_userconf.cc
  DEPS libprop kern_thread kern_mem kern_sync arch_arm kern_prf
)
# The driver-control device as a descriptor of its own.
zorvex_kernel_library(kern_drvctl_dev SOURCES ${d}/kern_drvctl_file.cc
  DEPS kern_autoconf kern_vfs kern_proc)
