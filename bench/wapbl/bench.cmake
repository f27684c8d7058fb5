# File creation and a sequential write on FFS with the journal against the
# same work without it.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  set(t ${PROJECT_SOURCE_DIR}/tests/ufs/ffs)
  zorvex_bench(bench_wapbl KERNEL ${d}/wapbl_work.cc
    HOST ${d}/host/wapbl_bench.cc ${t}/host/ffs_check_host.cc ${t}/host/ffs_image.cc
    LIBS ffs_wapbl kern_wapbl kern_disk_vnode kern_disk ffs_env ffs ffs_load ffs_format ufs
      bio_env vfs_env vfs_syscalls kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc
      secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
      kern_prf)
  target_link_libraries(bench_wapbl PRIVATE ktest_kern)
  target_compile_definitions(bench_wapbl PRIVATE ZORVEX_FFS_TEST_DIR="${t}"
    ZORVEX_FFS_IMAGE_DIR="${CMAKE_BINARY_DIR}/gen/tests/ufs/ffs")
endif()
# The same on the booted board, from an ARM program as init on an FFS root.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_WAPBL_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_wapbl_boot)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_WAPBL_DIR})
  set(files 80)
  # 300 rounds took the journaled phase about 0.2 s.
  set(rounds 900)
  zorvex_userprog(wapblbench ARM ${CMAKE_SOURCE_DIR}/tests/userprog/wapbl_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/wapbl_sys.S DEFINES WAPBL_BENCH=1 FILES=${files}
    ROUNDS=${rounds})
  zorvex_bench_script(bench_wapbl_boot
    "${b}/wapbl_boot_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/wapblbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${files} ${rounds} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_wapbl_boot)
