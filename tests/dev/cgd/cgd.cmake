# The encrypted disk's ciphers against published vectors, and the bounds of
# their keys and block sizes.
zorvex_ktest(cgd_crypto_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cgd_crypto_test.cc
  ${CMAKE_SOURCE_DIR}/dev/cgd/cgd_crypto.cc
  LIBS crypto_rijndael crypto_des crypto_blowfish kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf)
# The encrypted disk over a stand-in component that keeps its sectors.
zorvex_ktest(cgd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cgd_test.cc
  ${CMAKE_SOURCE_DIR}/dev/cgd/cgd.cc ${CMAKE_SOURCE_DIR}/dev/cgd/cgd_crypto.cc
  LIBS crypto_rijndael crypto_des crypto_blowfish kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf)
zorvex_vnode_if_header(cgd_test)
# The configuration's user addresses are the test's own memory.
target_compile_definitions(cgd_test PRIVATE copyin=cgd_test_copyin copyinstr=cgd_test_copyinstr)
