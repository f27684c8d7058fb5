# The entropy pool, its sources and sinks, the generators and the random
# devices.
set(RND_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/kern/rnd)
add_custom_command(OUTPUT ${RND_GEN}/rnd_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RND_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_rnd_vectors.py ${RND_GEN}/rnd_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_rnd_vectors.py)
zorvex_ktest(rnd_pool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rnd_pool_test.cc ${RND_GEN}/rnd_vectors.inc
  LIBS kern_rnd libkern_rngtest crypto_nist_ctr_drbg thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_include_directories(rnd_pool_test PRIVATE ${RND_GEN})
# The random devices from an ARM program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
zorvex_userprog(rndprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/rnd_prog.c)
if(ZORVEX_ROOT_IMAGE)
  add_test(NAME rnd_board.random_devices_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rnd_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/rndprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(rnd_board.random_devices_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
# PaX from an ARM program on the booted board.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(paxprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pax_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  add_test(NAME pax_board.write_or_execute_and_randomisation_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/pax_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/paxprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(pax_board.write_or_execute_and_randomisation_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
# Verified exec from an ARM program on the booted board.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(veriexecprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/veriexec_prog.c)
  add_test(NAME veriexec_board.strictness_levels_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/veriexec_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/veriexecprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(veriexec_board.strictness_levels_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
# File associations, verified exec and PaX on tmpfs.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(fileassoc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileassoc_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/veriexec_test.cc ${CMAKE_CURRENT_LIST_DIR}/pax_test.cc
    LIBS tmpfs_env kern_veriexec kern_pax vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf
      kern_proc secmodel ${TMPFS_VM_LIBS})
endif()
# The random device through its switch and file operations.
if(ZORVEX_ARM_CC)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_image_devsw(devsw zorvex-DE2120)
  zorvex_ktest(rnd_dev_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rnd_dev_test.cc ${a}/trap_env.cc ${a}/trap_image.cc
      ${a}/trap_fdout.cc
    LIBS tsup_prog tsup_prog_proc dev_rnd kern_rnd libkern_rngtest crypto_nist_ctr_drbg
      ${devsw} arch_arm_trap kern_syscall kern_vfs time_testclock kern_time kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_lockobj kern_sync arch_arm
      kern_prf kern_standins
    HOST ${a}/host/trap_prog.cc)
  target_compile_definitions(rnd_dev_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(rnd_dev_test userprog_rndprog)
endif()
