# GETATTR round trips per second from the mvgbe0 image to nfs-ganesha over
# TCP (the board's init mounts the export without attribute caching and
# calls fstat), against a host XDR client's round trips to the same
# server in the same run; and a sequential NFSv3/TCP write and read of
# 256 MiB by an ARM program on the NFS root (twice the board's memory: no
# pass is served from its cache, and a phase is long enough to time),
# against libnfs's nfs-cp (held to the same 8 KiB a call by the export) to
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
  zorvex_userprog(nfsgetattr ARM ${b}/getattr.c)
  zorvex_bench_script(bench_nfs_getattr
    "${b}/nfs_getattr_bench.py $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsgetattr.zorvex.elf \"$@\"")
  set(mib 256)
  zorvex_userprog(nfsbench ARM ${b}/nfs_bench.c DEFINES MIB=${mib})
  zorvex_bench_script(bench_nfs
    "${b}/nfs_bench.py $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsbench.zorvex.elf ${mib} \"$@\"")
  # The Integrator's read over its i8255x card against the mvgbe0 image's.
  if(TARGET zorvex-INTEGRATOR-fxp0)
    zorvex_bench_script(bench_nfs_integrator
      "${b}/nfs_bench.py $<TARGET_FILE:zorvex-INTEGRATOR-fxp0> ${ZORVEX_USERPROG_DIR}/nfsbench.zorvex.elf ${mib} $<TARGET_FILE:zorvex-DE2120-mvgbe0> \"$@\"")
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_bench_nfs)
