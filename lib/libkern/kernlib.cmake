# Trees, digests, generators and small routines of the kernel library.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_sources(libkern
  ${d}/rb.cc
  ${d}/md_block.cc
  ${d}/md4.cc
  ${d}/md5.cc
  ${d}/rmd160.cc
  ${d}/sha1.cc
  ${d}/sha2.cc
  ${d}/kheapsort.cc
  ${d}/pmatch.cc
  ${d}/scanc.cc
  ${d}/random.cc
  ${d}/mtprng.cc
  ${d}/ptree.cc
  ${d}/snprintb.cc
  ${d}/humanize.cc
  ${d}/uuid.cc
)

# Routines that need the rest of the kernel (messages, panic) live in
# libraries of their own, so that everything linking libkern stays
# self-contained.
zorvex_kernel_library(libkern_assert SOURCES ${d}/kern_assert.cc)
zorvex_kernel_library(libkern_rngtest SOURCES ${d}/rngtest.cc)
# Over the entropy pool, the mutexes and the clock.
zorvex_kernel_library(libkern_arc4 SOURCES ${d}/arc4random.cc)
zorvex_kernel_library(libkern_uuid SOURCES ${d}/kern_uuid.cc)
# Over kmem.
zorvex_kernel_library(libkern_blist SOURCES ${d}/subr_blist.cc)
# Over the mutexes and condition variables.
zorvex_kernel_library(libkern_callback SOURCES ${d}/subr_callback.cc)
# Over the process and LWP records.
zorvex_kernel_library(libkern_proc SOURCES ${d}/proc_compare.cc)
