# nfs-cp of 64 MiB to and from the board as an NFS server (its daemon as
# init on an NFS root, in a network namespace the script makes; root
# needed), against the same copies with ganesha on the host in the same
# run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_bench_nfsserver)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-mvgbe0))
    return()
  endif()
  zorvex_bench_script(bench_nfsserver_cp
    "${PROJECT_SOURCE_DIR}/tests/nfs/host/nfs_server_board_test.py $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsd.zorvex.elf --bench 64")
endfunction()
cmake_language(DEFER CALL zorvex_bench_nfsserver)
