# The video capture class on a test driver.
function(zorvex_video_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/video)
  zorvex_ktest(video_test SOURCES ${d}/video_test.cc ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
    LIBS dev_video kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  zorvex_vnode_if_header(video_test)
endfunction()
cmake_language(DEFER CALL zorvex_video_tests)
