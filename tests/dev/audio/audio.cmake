# The audio class on a test driver and its converters alone, each checked
# against python's audioop and a transcription of the converters.
function(zorvex_audio_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/audio)
  zorvex_ktest(audio_conv_test SOURCES ${d}/audio_conv_test.cc
    LIBS dev_auconv thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${d}/host/audio_oracle_hook.cc)
  target_compile_definitions(audio_conv_test PRIVATE
    ZORVEX_AUDIO_ORACLE="${d}/host/audio_oracle.py")
endfunction()
cmake_language(DEFER CALL zorvex_audio_tests)
