zorvex_ktest(libkern_rb_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rb_test.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/rb_model.cc)

# Digests of random messages, computed by python's hashlib and openssl.
set(LIBKERN_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/lib/libkern)
add_custom_command(OUTPUT ${LIBKERN_GEN}/digest_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LIBKERN_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_digest_vectors.py ${LIBKERN_GEN}/digest_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_digest_vectors.py)
zorvex_ktest(libkern_digest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest_test.cc ${LIBKERN_GEN}/digest_vectors.inc)
target_include_directories(libkern_digest_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)

zorvex_ktest(libkern_subr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/subr_test.cc)
zorvex_ktest(libkern_random_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/random_test.cc)
zorvex_ktest(libkern_rngtest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rngtest_test.cc
  LIBS libkern_rngtest kern_prf tsup_levels_stubs)
zorvex_ktest(libkern_assert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kern_assert_test.cc
  LIBS libkern_assert kern_prf tsup_levels_stubs)

# Longest-prefix matches of random prefixes, according to python's ipaddress.
add_custom_command(OUTPUT ${LIBKERN_GEN}/ptree_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LIBKERN_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_ptree_vectors.py ${LIBKERN_GEN}/ptree_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_ptree_vectors.py)
zorvex_ktest(libkern_ptree_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ptree_test.cc ${LIBKERN_GEN}/ptree_vectors.inc)
target_include_directories(libkern_ptree_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
zorvex_ktest(libkern_snprintb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snprintb_test.cc)

# Generators and UUIDs over the mutexes and stand-ins for the entropy pool
# and the clock.
zorvex_ktest(libkern_arc4_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/arc4_test.cc ${CMAKE_CURRENT_LIST_DIR}/kern_fakes.cc
  LIBS libkern_arc4 libkern_rngtest sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(libkern_uuid_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uuid_test.cc ${CMAKE_CURRENT_LIST_DIR}/kern_fakes.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/uuid_peer.cc
  LIBS libkern_uuid libkern_arc4 sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(libkern_blist_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/blist_test.cc
  LIBS libkern_blist kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(libkern_callback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/callback_test.cc
  LIBS libkern_callback sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(libkern_proc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_compare_test.cc
  LIBS libkern_proc)

# UTF-8/UTF-16 conversion: the edge cases, and valid names by python's codecs.
add_custom_command(OUTPUT ${LIBKERN_GEN}/utf16_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LIBKERN_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_utf16_vectors.py ${LIBKERN_GEN}/utf16_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_utf16_vectors.py)
zorvex_ktest(libkern_utf16_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf16_test.cc ${LIBKERN_GEN}/utf16_vectors.inc)
target_include_directories(libkern_utf16_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
