# The SMB requester's pieces in a kernel with mbufs.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(NETSMB_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/netsmb)
# Responses computed in python over openssl's DES and MD4.
add_custom_command(OUTPUT ${NETSMB_GEN}/smb_crypt_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NETSMB_GEN}
  COMMAND python3 ${d}/gen_smb_crypt_vectors.py ${NETSMB_GEN}/smb_crypt_vectors.inc
  DEPENDS ${d}/gen_smb_crypt_vectors.py)
zorvex_ktest(netsmb_test
  SOURCES ${d}/mchain_test.cc ${d}/smb_crypt_test.cc ${d}/netsmb_env.cc
    ${NETSMB_GEN}/smb_crypt_vectors.inc
  LIBS netsmb kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_include_directories(netsmb_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
zorvex_expect_failure(mchain.reserving_225_bytes_panics
  "panic: mb_reserve: size = 225"
  $<TARGET_FILE:netsmb_test> --gtest_also_run_disabled_tests
  --gtest_filter=mchain.DISABLED_reserving_225_bytes_panics)
