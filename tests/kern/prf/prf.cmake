# printf, panic and the message buffer. The expected formatting comes from
# the host C library, through a table generated at build time.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(prf_gen ${d}/host/prf_gen.cc)
target_compile_options(prf_gen PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/kern/prf)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tests/kern/prf/prf_table.cc
  COMMAND prf_gen ${CMAKE_BINARY_DIR}/tests/kern/prf/prf_table.cc
  DEPENDS prf_gen)
zorvex_ktest(prf_test SOURCES ${d}/prf_test.cc ${d}/init_main_test.cc ${d}/init_main_steps.cc
  ${CMAKE_BINARY_DIR}/tests/kern/prf/prf_table.cc
  LIBS kern_prf tsup_levels_stubs)
# The locks, on the real spin mutexes and priority levels.
zorvex_ktest(prf_lock_test SOURCES ${d}/prf_lock_test.cc
  LIBS kern_prf sync_env kern_sync arch_arm)
# hexdump's format.
zorvex_ktest(hexdump_test SOURCES ${d}/hexdump_test.cc LIBS kern_prf tsup_levels_stubs)
