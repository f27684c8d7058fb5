# Mbufs and packet tags through their kernel entry points, with the
# kern.mbuf nodes in the sysctl tree.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(mbuf_test SOURCES ${d}/mbuf_test.cc ${d}/domain_test.cc ${d}/sockbuf_test.cc LIBS kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The software crypto driver over mbuf chains.
zorvex_ktest(mbuf_crypto_test SOURCES ${d}/mbuf_crypto_test.cc
    ${PROJECT_SOURCE_DIR}/tests/opencrypto/oc_util.cc
    ${PROJECT_SOURCE_DIR}/tests/lib/libkern/kern_fakes.cc
  LIBS kern_uipc opencrypto libkern_arc4 proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
