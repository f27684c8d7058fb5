# The start-up spine's order, its sizing rule and the banner.
zorvex_ktest(init_main_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/init_main_seq_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/init_main_seq_steps.cc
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
      no_file_system_on_the_root sysctl_from_the_first_program ffs_root board_memory_sizes)
    add_test(NAME boot_init.${s} COMMAND python3 ${script} ${args} ${s})
    set_tests_properties(boot_init.${s} PROPERTIES FIXTURES_REQUIRED boot_init_images)
  endforeach()
endif()
# The general kern, hw and machdep nodes, on the booted kernel.
function(zorvex_sysctl_base_test)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_ktest(sysctl_base_test SOURCES ${PROJECT_SOURCE_DIR}/tests/kern/init/sysctl_base_test.cc
    LIBS ${libs}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/brimos/host/boot_hook.cc)
endfunction()
cmake_language(DEFER CALL zorvex_sysctl_base_test)
# Writing kern.panic_now on the booted kernel panics.
function(zorvex_sysctl_panic_now_test)
  zorvex_expect_failure(sysctl_base.writing_panic_now_panics "panic: Panic triggered"
    $<TARGET_FILE:sysctl_base_test> --gtest_also_run_disabled_tests
    --gtest_filter=sysctl_base.DISABLED_writing_panic_now_panics)
endfunction()
cmake_language(DEFER CALL zorvex_sysctl_panic_now_test)
# ... and only there: no image, built without assertions, has the node.
function(zorvex_panic_now_absent_test)
  zorvex_images(images)
  set(files "")
  foreach(image ${images})
    list(APPEND files $<TARGET_FILE:${image}>)
  endforeach()
  add_test(NAME sysctl_base.images_without_assertions_have_no_panic_trigger
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/kern/init/host/panic_now_absent_test.py
      $<TARGET_FILE:kern_sysctl_base> ${files})
endfunction()
cmake_language(DEFER CALL zorvex_panic_now_absent_test)
# Every image booted with its start-up traced (the image's libraries and a
# hook that prints the steps as the scheduler loop starts): no start-up step
# the image holds is left out. The comparison itself is shown to find a
# step that never runs.
add_test(NAME start_steps.a_step_that_never_runs_is_found
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/kern/init/host/start_steps_test.py --selftest
    ${PROJECT_SOURCE_DIR}/sys/initstep.h)
function(zorvex_start_steps_tests)
  if(NOT ZORVEX_ROOT_IMAGE)
    return()
  endif()
  set(d ${PROJECT_SOURCE_DIR}/tests/kern/init)
  zorvex_images(images)
  foreach(image ${images})
    set(twin ${image}-start-steps)
    add_executable(${twin} ${PROJECT_SOURCE_DIR}/sim/main/boot.cc ${d}/start_steps_hook.cc)
    target_compile_options(${twin} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
    zorvex_image_board(board ${image})
    target_compile_definitions(${twin} PRIVATE ZORVEX_BOARD="${board}" ZORVEX_IMAGE="${image}")
    set_source_files_properties(${d}/start_steps_hook.cc TARGET_DIRECTORY ${twin}
      PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS}")
    zorvex_image_twins(libs ${image})
    zorvex_link_whole(${twin} ${libs})
    target_link_libraries(${twin} PRIVATE sim_boards)
    string(TOLOWER "${board}" b)
    if(TARGET sim_board_${b})
      zorvex_link_whole(${twin} sim_board_${b})
    endif()
    add_test(NAME start_steps.${image}
      COMMAND python3 ${d}/host/start_steps_test.py $<TARGET_FILE:${twin}>
        ${CMAKE_BINARY_DIR}/boot_init_images/root.img ${PROJECT_SOURCE_DIR}/sys/initstep.h)
    set_tests_properties(start_steps.${image} PROPERTIES FIXTURES_REQUIRED boot_init_images
      TIMEOUT 180 SKIP_RETURN_CODE 77)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_start_steps_tests)
# A start-up routine of another type than void(void) cannot be registered.
zorvex_expect_failure(start_steps.a_routine_of_another_type_does_not_build
  "invalid conversion from .+int \\(\\*\\)\\(int\\).+ to .+void \\(\\*\\)\\(\\)"
  ${CMAKE_CXX_COMPILER} ${ZORVEX_KERNEL_CXX_FLAGS} -std=c++20 -fsyntax-only
  ${PROJECT_SOURCE_DIR}/tests/kern/init/host/drifted_step.cc)
