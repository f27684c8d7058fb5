# Restartable atomic sequences, processor sets and the scheduling calls.
set(d ${CMAKE_CURRENT_LIST_DIR})
target_sources(kern_thread PRIVATE
  ${d}/kern_ras.cc
  ${d}/sys_pset.cc
)
