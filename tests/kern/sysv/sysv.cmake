# The System V interprocess facilities on the booted board. The DE2120
# configuration has none of them, so the tests boot a twin of its wd0e
# image that links them in as well.
set(d ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_sysv_tests)
  if(NOT ZORVEX_ROOT_IMAGE)
    return()
  endif()
  set(image zorvex-DE2120-wd0e-sysvipc)
  add_executable(${image} ${PROJECT_SOURCE_DIR}/sim/main/boot.cc)
  target_compile_options(${image} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
  zorvex_image_board(board zorvex-DE2120-wd0e)
  target_compile_definitions(${image} PRIVATE ZORVEX_BOARD="${board}")
  zorvex_image_libs(image_libs zorvex-DE2120-wd0e)
  set(libs "")
  foreach(lib ${image_libs} kern_sysv_ipc kern_sysv_msg kern_sysv_sem kern_sysv_shm libkern)
    list(APPEND libs ${lib}_image)
  endforeach()
  zorvex_link_whole(${image} ${libs})
  target_link_libraries(${image} PRIVATE sim_boards)
  zorvex_userprog(sysvinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/sysv_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/sysv_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME sysv_board.queues_semaphores_and_segments_from_a_program
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/kern/sysv/host/sysv_boot_test.py
      $<TARGET_FILE:${image}> ${ZORVEX_USERPROG_DIR}/sysvinit.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/sysv_board_images)
  set_tests_properties(sysv_board.queues_semaphores_and_segments_from_a_program PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_sysv_tests)
# Two processes drawing calls from a seed: the kernel stays standing and
# every table is empty once the survivors are removed.
function(zorvex_sysv_fuzz)
  if(NOT ZORVEX_ROOT_IMAGE)
    return()
  endif()
  zorvex_userprog(sysvfuzzinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/sysv_fuzz_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/sysv_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME sysv_fuzz.two_processes_leave_the_tables_empty
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/kern/sysv/host/sysv_boot_test.py --fuzz
      $<TARGET_FILE:zorvex-DE2120-wd0e-sysvipc> ${ZORVEX_USERPROG_DIR}/sysvfuzzinit.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/sysv_fuzz_images)
  set_tests_properties(sysv_fuzz.two_processes_leave_the_tables_empty PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_sysv_fuzz)
# The board test's answers against the host's own System V IPC, where the
# two agree.
add_executable(sysv_host_ref ${d}/host/sysv_host_ref.c)
add_test(NAME sysv_host.board_answers_match_the_hosts_own
  COMMAND python3 ${d}/host/sysv_host_ref_test.py $<TARGET_FILE:sysv_host_ref>)
# Queues and semaphore sets through their calls on the process test
# environment: the bounds of types, sizes, counts and values; segments'
# attaches by two threads at once.
zorvex_ktest(sysv_test SOURCES ${d}/sysv_test.cc
  LIBS kern_sysv_ipc kern_sysv_msg kern_sysv_sem kern_sysv_shm tsup_proc tsup_user uvm_env pmap_fixture uvm libprop
    arch_arm_pmap kern_proc secmodel kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm
    kern_prf)
