# /dev/sysmon and the task queue.
function(zorvex_sysmon_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/sysmon)
  zorvex_ktest(sysmon_test SOURCES ${d}/sysmon_test.cc
    LIBS dev_sysmon kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
endfunction()
cmake_language(DEFER CALL zorvex_sysmon_tests)
