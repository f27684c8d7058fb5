# The AC'97 codec layer on the codec's model, through a host interface of
# the test's own over the model's register window.
zorvex_ktest(ac97_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac97_test.cc
  LIBS dev_ac97 kern_autoconf devsw_none libprop proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/ac97_codec_window.cc)
target_link_libraries(ac97_test PRIVATE sim_ac97_codec)
