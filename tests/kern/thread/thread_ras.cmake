# Restartable atomic sequences, processor sets and the scheduling calls.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(thread_ras_test SOURCES
  ${d}/thread_ras_test.cc
  LIBS thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(thread_pset_test SOURCES
  ${d}/thread_pset_test.cc
  LIBS thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
