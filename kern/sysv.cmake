# The System V interprocess facilities: the shared permission check and
# kern.ipc export, message queues, semaphore sets, shared memory.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_sysv_ipc SOURCES ${d}/sysv_ipc.cc DEPS kern_proc)
zorvex_kernel_library(kern_sysv_msg SOURCES ${d}/sysv_msg.cc DEPS kern_sysv_ipc uvm)
zorvex_kernel_library(kern_sysv_sem SOURCES ${d}/sysv_sem.cc DEPS kern_sysv_ipc uvm kern_autoconf)
zorvex_kernel_library(kern_sysv_shm SOURCES ${d}/sysv_shm.cc DEPS kern_sysv_ipc uvm)
