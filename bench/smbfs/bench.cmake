# A sequential write and read of 64 MiB through the SMB file system from
# the booted board (the wd0e image over mvgbe0's TAP) to smbd, against
# smbclient's put and get of the same size to the same share in the same
# run (client protocol NT1). In a network namespace the script makes
# (root and samba needed); the script in the benchmark directory.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SMBFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_smbfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_SMBFS_DIR})
  set(t ${CMAKE_SOURCE_DIR}/tests/netsmb)
  set(mib 64)
  zorvex_userprog(smbbench ARM ${t}/smb_prog.c ${t}/smb_sys.S
    ${CMAKE_SOURCE_DIR}/tests/userprog/sha256.c DEFINES BENCH_MIB=${mib})
  zorvex_bench_script(bench_smbfs
    "${b}/smbfs_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/smbbench.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${mib} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_smbfs)
