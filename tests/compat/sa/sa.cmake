# Scheduler activations from an old program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_sa_board_tests)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_ROOT_IMAGE AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/compat/sa)
  zorvex_userprog(saprog ARM ${d}/sa_prog.c ${d}/sa_asm.S ${CMAKE_SOURCE_DIR}/tests/userprog/sig_asm.S)
  add_test(NAME compat_board.scheduler_activations_upcalls
    COMMAND python3 ${d}/sa_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/saprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/sa_board_images)
endfunction()
cmake_language(DEFER CALL zorvex_sa_board_tests)

# The debugger's process and scheduler-activation dumps.
zorvex_ktest(sa_debug_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sa_debug_test.cc
  LIBS compat_sa proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
  sync_env kern_sync arch_arm kern_prf)
# The scheduler-activation calls on a process of the test.
zorvex_ktest(sa_calls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sa_calls_test.cc
  LIBS compat_sa proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
  sync_env kern_sync arch_arm kern_prf)
