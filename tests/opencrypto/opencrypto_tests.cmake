# The framework, the software driver and the deflate transforms, on the
# thread services' test scheduler; HMACs, AES-GCM and gzip checked against
# python's hmac, cryptography and gzip.
set(OC_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/opencrypto)
add_custom_command(OUTPUT ${OC_GEN}/opencrypto_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OC_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_opencrypto_vectors.py ${OC_GEN}/opencrypto_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_opencrypto_vectors.py
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/crypto/gen_cipher_vectors.py)
set(OC_ENV thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  libkern_arc4)
zorvex_ktest(opencrypto_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/framework_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/cryptosoft_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/deflate_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/cryptodev_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/oc_util.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/lib/libkern/kern_fakes.cc
    ${OC_GEN}/opencrypto_vectors.inc
    ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/crypto/cipher_vectors.inc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/gzip_peer.cc
  LIBS opencrypto ${OC_ENV})
target_include_directories(opencrypto_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)

# /dev/crypto from an ARM program through the real exception path.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  add_custom_command(OUTPUT ${OC_GEN}/opencrypto_arm_vectors.inc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OC_GEN}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_cryptodev_arm_vectors.py
      ${OC_GEN}/opencrypto_arm_vectors.inc
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_cryptodev_arm_vectors.py)
  zorvex_userprog(crypto ARM ${CMAKE_SOURCE_DIR}/tests/userprog/crypto_prog.c)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  # The DE2120 image's device switches, /dev/crypto's among them.
  zorvex_image_devsw(devsw zorvex-DE2120)
  zorvex_ktest(cryptodev_arm_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cryptodev_arm_test.cc ${a}/trap_env.cc ${a}/trap_image.cc
      ${a}/trap_fdout.cc
      ${OC_GEN}/opencrypto_arm_vectors.inc
    LIBS tsup_prog tsup_prog_proc opencrypto_dev opencrypto libkern_arc4 ${devsw} arch_arm_trap
      kern_syscall kern_vfs time_testclock kern_time kern_proc secmodel thread_env kern_thread kern_mem
      mem_km_fixture sync_env kern_lockobj kern_sync arch_arm kern_prf kern_standins
    HOST ${a}/host/trap_prog.cc)
  target_include_directories(cryptodev_arm_test PRIVATE ${OC_GEN})
  target_compile_definitions(cryptodev_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(cryptodev_arm_test userprog_crypto)
endif()
