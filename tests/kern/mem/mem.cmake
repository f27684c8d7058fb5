# Kernel memory tests, over a stand-in for the VM system's kernel-memory
# layer (also usable by other areas' tests that need kmem before VM).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(mem_km_fixture SOURCES ${d}/mem_fixture.cc)
zorvex_ktest(mem_test SOURCES
  ${d}/vmem_test.cc
  ${d}/pool_test.cc
  ${d}/kmem_test.cc
  ${d}/allocfail_test.cc
  ${d}/extent_test.cc
  ${d}/specificdata_test.cc
  ${d}/evcnt_test.cc
  LIBS kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The same libraries as the kernel images build them, without assertions.
zorvex_ktest(mem_image_test IMAGE SOURCES ${d}/pool_image_test.cc
  LIBS kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
