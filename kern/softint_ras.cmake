# Restartable atomic sequences, processor sets and the scheduling calls.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_sources(kern_thread
  ${d}/kern_ras.cc
  ${d}/sys_pset.cc
)
# Processor sets ask the authorisation framework and find processes by id.
target_link_libraries(kern_thread PUBLIC kern_proc)
target_link_libraries(kern_thread_image PUBLIC kern_proc_image)
