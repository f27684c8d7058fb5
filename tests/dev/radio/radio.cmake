# The radio tuner class on a test tuner.
function(zorvex_radio_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/radio)
  zorvex_ktest(radio_test SOURCES ${d}/radio_test.cc
    LIBS dev_radio kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  zorvex_vnode_if_header(radio_test)
endfunction()
cmake_language(DEFER CALL zorvex_radio_tests)
