# Block ciphers against random triples whose ciphertexts python's
# cryptography package and openssl enc computed, and against the published
# vectors of each cipher.
set(CRYPTO_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/crypto)
add_custom_command(OUTPUT ${CRYPTO_GEN}/cipher_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CRYPTO_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_cipher_vectors.py ${CRYPTO_GEN}/cipher_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_cipher_vectors.py)
set(CRYPTO_CIPHER_LIBS crypto_rijndael crypto_des crypto_blowfish crypto_camellia
  crypto_cast128 crypto_skipjack)
zorvex_kernel_library(crypto_test_impls SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_impls.cc
  DEPS ${CRYPTO_CIPHER_LIBS})
zorvex_ktest(crypto_cipher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_random_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/cipher_vector_test.cc
    ${CRYPTO_GEN}/cipher_vectors.inc
  LIBS crypto_test_impls ${CRYPTO_CIPHER_LIBS})
target_include_directories(crypto_cipher_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)

# CTR_DRBG against a known answer and a reference over python's AES.
add_custom_command(OUTPUT ${CRYPTO_GEN}/drbg_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CRYPTO_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_drbg_vectors.py ${CRYPTO_GEN}/drbg_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_drbg_vectors.py
    ${CMAKE_CURRENT_LIST_DIR}/gen_cipher_vectors.py)
zorvex_ktest(crypto_drbg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/drbg_test.cc ${CRYPTO_GEN}/drbg_vectors.inc
  LIBS crypto_nist_ctr_drbg crypto_rijndael)
target_include_directories(crypto_drbg_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
