# Synchronisation and scheduling: mutexes, turnstiles, sleep queues,
# condition variables, reader/writer locks, the context switch, run queues
# and the time-sharing policy.
set(KERN_SYNC_DIR ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_sync SOURCES
  ${KERN_SYNC_DIR}/kern_mutex.cc
  ${KERN_SYNC_DIR}/kern_turnstile.cc
  ${KERN_SYNC_DIR}/kern_sleepq.cc
  ${KERN_SYNC_DIR}/kern_condvar.cc
  ${KERN_SYNC_DIR}/kern_rwlock.cc
  ${KERN_SYNC_DIR}/kern_synch.cc
  ${KERN_SYNC_DIR}/kern_runq.cc
  ${KERN_SYNC_DIR}/sched_4qor.cc
)

# Lock objects and the turnstile cache stand on the pools.
zorvex_kernel_library(kern_lockobj SOURCES ${KERN_SYNC_DIR}/kern_lockobj.cc)
