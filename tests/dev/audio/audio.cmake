# The audio class on a test driver and its converters alone, each checked
# against python's audioop and a transcription of the converters.
function(zorvex_audio_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/audio)
  zorvex_ktest(audio_conv_test SOURCES ${d}/audio_conv_test.cc
    LIBS dev_auconv thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${d}/host/audio_oracle_hook.cc)
  target_compile_definitions(audio_conv_test PRIVATE
    ZORVEX_AUDIO_ORACLE="${d}/host/audio_oracle.py")
  zorvex_ktest(audio_dev_test SOURCES ${d}/audio_dev_test.cc ${d}/taudio.cc ${d}/taudio_boot.cc ${d}/kspace_uio.cc
    LIBS dev_audio dev_auconv kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${d}/host/audio_oracle_hook.cc)
  target_compile_definitions(audio_dev_test PRIVATE
    ZORVEX_AUDIO_ORACLE="${d}/host/audio_oracle.py")
  zorvex_vnode_if_header(audio_dev_test)
  zorvex_expect_failure(audio_open.a_table_without_get_locks_panics
    ": missing method.*panic: audioattach"
    $<TARGET_FILE:audio_dev_test> --gtest_also_run_disabled_tests
    --gtest_filter=audio_open.DISABLED_a_table_without_get_locks_panics)
  zorvex_expect_failure(audio_open.the_device_lock_from_a_soft_interrupt_panics
    "assertion .!cpu_softintr_p.*failed"
    $<TARGET_FILE:audio_dev_test> --gtest_also_run_disabled_tests
    --gtest_filter=audio_open.DISABLED_the_device_lock_from_a_soft_interrupt_panics)
  zorvex_ktest(midi_test SOURCES ${d}/midi_test.cc ${d}/kspace_uio.cc
    LIBS dev_midi dev_audio dev_auconv kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  zorvex_vnode_if_header(midi_test)
  zorvex_ktest(sequencer_test SOURCES ${d}/sequencer_test.cc ${d}/tmidi_pair.cc
    LIBS dev_sequencer dev_midi dev_audio dev_auconv kern_select kern_vfs kern_autoconf devsw_none libprop
      proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
      arch_arm kern_prf)
  zorvex_vnode_if_header(sequencer_test)
  # What a program sees, through the system calls on tmpfs device nodes.
  if(ZORVEX_ARM_CC AND DEFINED TMPFS_CALL_LIBS)
    set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
    zorvex_userprog(audio ARM ${d}/audio_prog.c)
    zorvex_ktest(audio_arm_test
      SOURCES ${d}/audio_arm_test.cc ${d}/taudio.cc ${a}/trap_env_vm.cc ${a}/trap_image.cc
      LIBS tsup_prog tsup_fs arch_arm_trap dev_audio dev_auconv libprop ${TMPFS_CALL_LIBS}
      HOST ${a}/host/trap_prog.cc ${d}/host/audio_oracle_hook.cc)
    target_compile_definitions(audio_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}"
      ZORVEX_AUDIO_ORACLE="${d}/host/audio_oracle.py")
    add_dependencies(audio_arm_test userprog_audio)
    zorvex_vnode_if_header(audio_arm_test)
    zorvex_userprog(sequencer ARM ${d}/sequencer_prog.c)
    zorvex_ktest(sequencer_arm_test
      SOURCES ${d}/sequencer_arm_test.cc ${d}/tmidi_pair.cc ${a}/trap_env_vm.cc ${a}/trap_image.cc
      LIBS tsup_prog tsup_fs arch_arm_trap dev_sequencer dev_midi dev_audio dev_auconv libprop
        ${TMPFS_CALL_LIBS}
      HOST ${a}/host/trap_prog.cc)
    target_compile_definitions(sequencer_arm_test PRIVATE
      ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
    add_dependencies(sequencer_arm_test userprog_sequencer)
    zorvex_vnode_if_header(sequencer_arm_test)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_audio_tests)
