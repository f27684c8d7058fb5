# The module system with fixture modules and a fixture linker.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(module_test SOURCES ${d}/module_test.cc
  LIBS kern_module devsw_none kern_autoconf libprop kern_syscall proc_env kern_proc secmodel
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(cpufreq_test SOURCES ${d}/cpufreq_test.cc
  LIBS kern_cpufreq thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
  kern_prf)
zorvex_ktest(firmload_test SOURCES ${d}/firmload_test.cc
  LIBS kern_firmload vfs_env kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc secmodel
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
