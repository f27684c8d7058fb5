# Scheduler activations for programs of earlier releases.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(compat_sa SOURCES ${d}/kern_sa.cc ${d}/sa_upcall.cc DEPS kern_sig kern_mem)
