# nfs-cp of 64 MiB to and from the board as an NFS server (its daemon as
# init on an NFS root, in a network namespace the script makes; root
# needed), against the same copies with ganesha on the host in the same
# run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_bench_nfsserver)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-mvgbe0))
    return()
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_nfsserver_cp
    CONTENT "#!/bin/sh\nexec python3 ${PROJECT_SOURCE_DIR}/tests/nfs/host/nfs_server_board_test.py $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsd.zorvex.elf --bench 64\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_nfsserver)
