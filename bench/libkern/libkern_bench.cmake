# Kernel library against the host's std::map and OpenSSL.
zorvex_bench(bench_libkern
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/libkern_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/libkern_bench.cc)
find_package(OpenSSL QUIET)
if(OPENSSL_FOUND)
  target_compile_definitions(bench_libkern PRIVATE ZORVEX_HAVE_EVP)
  target_link_libraries(bench_libkern PRIVATE OpenSSL::Crypto)
endif()
