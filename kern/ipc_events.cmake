# Waiting on descriptors and the pipes: select and poll with their select
# clusters, kqueue, and pipe descriptor pairs.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_select SOURCES ${d}/sys_select.cc DEPS kern_vfs kern_sig kern_proc)
zorvex_kernel_library(kern_pipe SOURCES ${d}/sys_pipe.cc DEPS kern_select kern_vfs uvm)
zorvex_kernel_library(kern_event SOURCES ${d}/kern_event.cc DEPS kern_select kern_vfs kern_time)
# Semaphores for programs (the module "ksem").
zorvex_kernel_library(kern_ksem SOURCES ${d}/uipc_sem.cc DEPS kern_vfs kern_module)
# Message queues for programs (the module "mqueue").
zorvex_kernel_library(kern_mqueue SOURCES ${d}/sys_mqueue.cc DEPS kern_select kern_vfs kern_module kern_sig)
# Asynchronous I/O for programs (the module "posix_aio").
zorvex_kernel_library(kern_aio SOURCES ${d}/sys_aio.cc DEPS kern_vfs kern_module kern_sig kern_proc uvm)
