# The SMB requester's pieces in a kernel with mbufs.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(NETSMB_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/netsmb)
# Responses computed in python over openssl's DES and MD4.
add_custom_command(OUTPUT ${NETSMB_GEN}/smb_crypt_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NETSMB_GEN}
  COMMAND python3 ${d}/gen_smb_crypt_vectors.py ${NETSMB_GEN}/smb_crypt_vectors.inc
  DEPENDS ${d}/gen_smb_crypt_vectors.py)
# The session-service transport runs over local stream sockets, the test
# playing the server.
zorvex_ktest(netsmb_test
  SOURCES ${d}/mchain_test.cc ${d}/smb_crypt_test.cc ${d}/smb_subr_test.cc ${d}/trantcp_test.cc
    ${d}/requester_test.cc ${d}/smbfs_subr_test.cc ${d}/netsmb_env.cc
    ${d}/netsmb_stat.cc ${NETSMB_GEN}/smb_crypt_vectors.inc
  LIBS kern_event kern_select smbfs netsmb kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs kern_vfs_lockf
    devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
    kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock
    kern_time)
target_include_directories(netsmb_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
zorvex_expect_failure(mchain.reserving_225_bytes_panics
  "panic: mb_reserve: size = 225"
  $<TARGET_FILE:netsmb_test> --gtest_also_run_disabled_tests
  --gtest_filter=mchain.DISABLED_reserving_225_bytes_panics)
# The responses smbclient sends for smbd's challenge, as tshark shows them,
# against the same computation (root and samba, else skipped).
zorvex_peer_test(netsmb_host.responses_to_smbd_challenges_match
  python3 ${d}/host/smb_crypt_peer_test.py)
set_tests_properties(netsmb_host.responses_to_smbd_challenges_match PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 360)
# The requester from the booted board through /dev/nsmb against smbd, over
# mvgbe0's TAP (root and samba, else skipped).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_netsmb_board_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/netsmb)
  zorvex_userprog(smbprog ARM ${d}/smb_prog.c ${d}/smb_sys.S
    ${CMAKE_SOURCE_DIR}/tests/userprog/sha256.c)
  zorvex_peer_test(netsmb_board.sessions_and_shares_on_smbd_through_dev_nsmb
    python3 ${d}/host/smb_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/smbprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # The test's own deadlines end it first; with slow peers they grow.
  set_tests_properties(netsmb_board.sessions_and_shares_on_smbd_through_dev_nsmb PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 900)
endfunction()
cmake_language(DEFER CALL zorvex_netsmb_board_tests)
