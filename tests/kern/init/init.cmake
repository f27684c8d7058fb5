# The start-up spine's order, its sizing rule and the banner.
zorvex_ktest(init_main_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/init_main_seq_test.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)
# start_init's refusal panics: the run must fail with the refusal.
zorvex_ktest(start_init_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_init_test.cc
  LIBS proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
  sync_env kern_sync arch_arm kern_prf)
zorvex_expect_failure(start_init.init_is_refused_without_a_security_model
  "panic: start_init: no security model is registered, refusing to start /sbin/init"
  $<TARGET_FILE:start_init_test> --gtest_also_run_disabled_tests
  --gtest_filter=start_init.DISABLED_init_is_refused_without_a_security_model)
# The images booted to their first program from root disk images, through
# the console: the root on wd0e, the root and init dialogues, the init
# paths, a root that cannot be mounted.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(sysctlinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/sysctl_prog.c)
  set(args ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/init.zorvex.elf
    ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_USERPROG_DIR}/sysctlinit.zorvex.elf
    ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${CMAKE_BINARY_DIR}/boot_init_images)
  set(script ${CMAKE_CURRENT_LIST_DIR}/host/boot_init_test.py)
  add_test(NAME boot_init.root_images COMMAND python3 ${script} ${args})
  set_tests_properties(boot_init.root_images PROPERTIES FIXTURES_SETUP boot_init_images)
  foreach(s wd0e_boots_to_init scripted_answers single_user root_dialogue_with_defaults
      root_dialogue_naming_ext2fs init_paths_and_prompt no_console_node
      no_file_system_on_the_root sysctl_from_the_first_program ffs_root)
    add_test(NAME boot_init.${s} COMMAND python3 ${script} ${args} ${s})
    set_tests_properties(boot_init.${s} PROPERTIES FIXTURES_REQUIRED boot_init_images)
  endforeach()
endif()
# The general kern, hw and machdep nodes, on the booted kernel.
function(zorvex_sysctl_base_test)
  zorvex_ktest(sysctl_base_test SOURCES ${PROJECT_SOURCE_DIR}/tests/kern/init/sysctl_base_test.cc
    LIBS ${ZORVEX_DE2120_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/brimos/host/boot_hook.cc)
endfunction()
cmake_language(DEFER CALL zorvex_sysctl_base_test)
