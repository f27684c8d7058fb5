# The NFS client: the diskless root of the mvgbe0 image against dnsmasq,
# rpcbind and nfs-ganesha in a network namespace of its own (skipped
# without root or the peers), and the message layer, the kernel RPC
# client's helpers, the mount bounds and the attribute cache at kernel
# level.
function(zorvex_nfs_board_tests)
  if(NOT TARGET zorvex-DE2120-mvgbe0)
    return()
  endif()
  add_test(NAME nfs_root.dhcp_mount_handshake_and_root_attributes_from_real_peers
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/nfs_root_test.py
      $<TARGET_FILE:zorvex-DE2120-mvgbe0>)
  set_tests_properties(nfs_root.dhcp_mount_handshake_and_root_attributes_from_real_peers
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endfunction()
cmake_language(DEFER CALL zorvex_nfs_board_tests)
