# Soft interrupts, callouts, work queues and cross calls, kernel threads
# and idle LWPs, CPU records and sets, passive serialisation, per-CPU
# storage, producer/consumer queues, run-once, the big kernel lock.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_thread SOURCES
  ${d}/subr_once.cc
  ${d}/subr_pcq.cc
  ${d}/kern_kthread.cc
  ${d}/kern_idle.cc
  ${d}/kern_softint.cc
  ${d}/kern_timeout.cc
  ${d}/subr_workqueue.cc
  ${d}/subr_xcall.cc
  ${d}/subr_percpu.cc
  ${d}/subr_pserialize.cc
  ${d}/kern_cpu.cc
  ${d}/kern_lock.cc
  ${d}/subr_vmem_rehash.cc
)
