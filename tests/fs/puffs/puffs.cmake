zorvex_ktest(puffs_proto_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_proto_test.cc LIBS puffs_proto tsup_levels_stubs)
zorvex_vnode_if_header(puffs_proto_tests)
zorvex_ktest(puffs_msgif_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_msgif_test.cc
  LIBS puffs_msgif kern_select kern_sig tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
    devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
    kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(puffs_msgif_tests)
# A server and a client, both ARM programs, on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(puffsprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/puffs_prog.c)
  add_test(NAME puffs_board.server_and_client_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/puffs_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/puffsprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(puffs_board.server_and_client_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
# The vnode operations' request helpers.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(puffs_vnops_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_vnops_test.cc
    LIBS puffs puffs_msgif genfs_io kern_select kern_sig tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
      devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
      kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
  zorvex_vnode_if_header(puffs_vnops_tests)
endif()
