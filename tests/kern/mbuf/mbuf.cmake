# Mbufs and packet tags through their kernel entry points, with the
# kern.mbuf nodes in the sysctl tree.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(mbuf_test SOURCES ${d}/mbuf_test.cc ${d}/domain_test.cc ${d}/sockbuf_test.cc LIBS kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
