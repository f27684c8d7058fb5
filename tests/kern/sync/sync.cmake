# Synchronisation and scheduling tests, and the scheduler environment they
# run on.
set(SYNC_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(sync_env SOURCES ${SYNC_TEST_DIR}/sync_env.cc
)
zorvex_ktest(sync_test SOURCES
  ${SYNC_TEST_DIR}/sync_mutex_test.cc
  ${SYNC_TEST_DIR}/sync_lend_test.cc
  ${SYNC_TEST_DIR}/sync_rwlock_test.cc
  ${SYNC_TEST_DIR}/sync_cv_test.cc
  ${SYNC_TEST_DIR}/sync_sched_test.cc
  LIBS sync_env kern_sync arch_arm kern_prf)
# Its own executable: it replaces the allocators with counting ones.
zorvex_ktest(sync_alloc_test SOURCES ${SYNC_TEST_DIR}/sync_alloc_test.cc
  LIBS sync_env kern_sync arch_arm kern_prf tsup_arena_stubs)
zorvex_ktest(sync_lockobj_test SOURCES ${SYNC_TEST_DIR}/sync_lockobj_test.cc
  LIBS kern_lockobj kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Each must die of its own lock error.
foreach(c "reentering_an_owned_adaptive_mutex_panics|Mutex error: mutex_vector_enter: locking against myself.*panic: lock error"
    "exiting_an_unheld_spin_mutex_panics|panic: exiting unheld spin mutex"
    "reentering_a_held_spin_mutex_panics|Mutex error: mutex_spin_retry: locking against myself.*panic: lock error")
  string(FIND "${c}" "|" bar)
  string(SUBSTRING "${c}" 0 ${bar} t)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${c}" ${bar} -1 msg)
  zorvex_expect_failure(sync_lock_error.${t} "${msg}" $<TARGET_FILE:sync_test>
    --gtest_also_run_disabled_tests --gtest_filter=sync_mutex.DISABLED_${t})
endforeach()
# The locks and the scheduler call no allocator at all.
add_test(NAME sync_alloc.kern_sync_references_no_allocator
  COMMAND sh -c "! nm -C --undefined-only $<TARGET_FILE:kern_sync> | grep -E ' (kmem_|pool_|vmem_|kern_malloc|malloc)'")
