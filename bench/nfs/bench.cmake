# Sequential NFSv3/TCP write and read of 64 MiB by an ARM program on the
# mvgbe0 image's NFS root, against libnfs's nfs-cp to and from the same
# ganesha export in the same run (in a network namespace the script
# makes; root needed). A script in the benchmark directory, as bench.sh
# runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_NFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_nfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-mvgbe0))
    return()
  endif()
  set(b ${ZORVEX_BENCH_NFS_DIR})
  set(mib 64)
  zorvex_userprog(nfsbench ARM ${b}/nfs_bench.c DEFINES MIB=${mib})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_nfs
    CONTENT "#!/bin/sh\nexec python3 ${b}/nfs_bench.py $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsbench.zorvex.elf ${mib} \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_nfs)
