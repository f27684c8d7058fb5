# AES-128-CBC and HMAC-SHA1 against OpenSSL with its AES-NI and SHA
# extensions masked.
find_package(OpenSSL QUIET)
if(OPENSSL_FOUND)
  zorvex_bench(bench_crypto
    KERNEL ${CMAKE_CURRENT_LIST_DIR}/crypto_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/crypto_bench.cc
    LIBS crypto_rijndael)
  target_link_libraries(bench_crypto PRIVATE OpenSSL::Crypto)
endif()
