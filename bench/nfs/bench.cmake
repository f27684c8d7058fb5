# GETATTR round trips per second from the mvgbe0 image to nfs-ganesha over
# TCP (the board's init mounts the export without attribute caching and
# calls fstat), against a host XDR client's round trips to the same
# server in the same run; and a sequential NFSv3/TCP write and read of
# 64 MiB by an ARM program on the NFS root, against libnfs's nfs-cp to
# and from the same export; the Integrator's read of the same over fxp0
# against the mvgbe0 image's. Both in a network namespace their scripts
# make (root needed); scripts in the benchmark directory, as bench.sh
# runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_NFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_nfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-mvgbe0))
    return()
  endif()
  set(b ${ZORVEX_BENCH_NFS_DIR})
  set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  zorvex_userprog(nfsgetattr ARM ${b}/getattr.c)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_nfs_getattr
    CONTENT "#!/bin/sh\nexec python3 ${b}/nfs_getattr_bench.py $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsgetattr.zorvex.elf \"$@\"\n"
    FILE_PERMISSIONS ${mode})
  set(mib 64)
  zorvex_userprog(nfsbench ARM ${b}/nfs_bench.c DEFINES MIB=${mib})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_nfs
    CONTENT "#!/bin/sh\nexec python3 ${b}/nfs_bench.py $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsbench.zorvex.elf ${mib} \"$@\"\n"
    FILE_PERMISSIONS ${mode})
  # The Integrator's read over its i8255x card against the mvgbe0 image's.
  if(TARGET zorvex-INTEGRATOR-fxp0)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_nfs_integrator
      CONTENT "#!/bin/sh\nexec python3 ${b}/nfs_bench.py $<TARGET_FILE:zorvex-INTEGRATOR-fxp0> ${ZORVEX_USERPROG_DIR}/nfsbench.zorvex.elf ${mib} $<TARGET_FILE:zorvex-DE2120-mvgbe0> \"$@\"\n"
      FILE_PERMISSIONS ${mode})
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_bench_nfs)
