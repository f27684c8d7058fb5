# The NFS client: the diskless root of the mvgbe0 image against dnsmasq,
# rpcbind and nfs-ganesha in a network namespace of its own (skipped
# without root or the peers), and the message layer, the kernel RPC
# client's helpers, the mount bounds and the attribute cache at kernel
# level.
function(zorvex_nfs_board_tests)
  if(NOT TARGET zorvex-DE2120-mvgbe0)
    return()
  endif()
  zorvex_peer_test(nfs_root.dhcp_mount_handshake_and_root_attributes_from_real_peers
    python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/nfs_root_test.py
      $<TARGET_FILE:zorvex-DE2120-mvgbe0>)
  set_tests_properties(nfs_root.dhcp_mount_handshake_and_root_attributes_from_real_peers
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
  # A scripted server: MOUNT version 3 refused (version 2 and its 32-byte
  # handle), and a forged reply with the right xid from another port
  # ahead of each real NFS reply.
  zorvex_peer_test(nfs_root.mount_version_fallback_and_a_forged_reply_dropped
    python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/nfs_root_test.py
      $<TARGET_FILE:zorvex-DE2120-mvgbe0> --scripted)
  set_tests_properties(nfs_root.mount_version_fallback_and_a_forged_reply_dropped
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
  # /sbin/init on the export: it copies, writes, lists, makes and removes
  # names; the results are compared on the host side of the export.
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(nfsinit ARM ${CMAKE_SOURCE_DIR}/tests/userprog/nfs_prog.c)
  zorvex_peer_test(nfs_root.init_reads_writes_lists_and_changes_names_on_the_export
    python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/nfs_root_test.py
      $<TARGET_FILE:zorvex-DE2120-mvgbe0> --init ${ZORVEX_USERPROG_DIR}/nfsinit.zorvex.elf)
  set_tests_properties(nfs_root.init_reads_writes_lists_and_changes_names_on_the_export
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
  # The run command's network boot of the build's root directory, and the
  # disk image still booting from root.img beside it.
  if(TARGET rootdir)
    zorvex_peer_test(netboot.run_boots_the_mvgbe0_image_from_the_root_directory
      python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/netboot_run_test.py
        ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(netboot.run_boots_the_mvgbe0_image_from_the_root_directory
      PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 360)
    # The same namespace with a peer changed or missing, one case a test.
    foreach(c
        "capture:netboot.the_whole_boot_under_tshark_and_the_first_programs_exchanges"
        "udp:netboot.root_over_udp_when_the_server_serves_udp_only"
        "nodhcp:netboot.no_dhcp_server_times_out_asks_and_boots_when_answered"
        "export:netboot.an_unexported_root_path_fails_deconfigures_and_asks")
      string(REPLACE ":" ";" c "${c}")
      list(GET c 0 what)
      list(GET c 1 name)
      zorvex_peer_test(${name}
        python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/netboot_cases_test.py
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${what})
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
    endforeach()
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_nfs_board_tests)
zorvex_ktest(nfs_subs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_subs_test.cc
  ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
  LIBS kern_select tsup_fs nfs uvm_mmap kern_sysctl_base netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The DHCP method against a responder on the TAP: silence and its
# retransmission schedule, a BOOTP reply, a broadcast yiaddr refused, and
# a reply without a root path.
function(zorvex_nfs_dhcp_tests)
  if(NOT TARGET zorvex-DE2120-mvgbe0)
    return()
  endif()
  add_test(NAME nfs_boot.dhcp_silence_bootp_bad_address_and_missing_root_path
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/dhcp_responder_test.py
      $<TARGET_FILE:zorvex-DE2120-mvgbe0>)
  set_tests_properties(nfs_boot.dhcp_silence_bootp_bad_address_and_missing_root_path
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endfunction()
cmake_language(DEFER CALL zorvex_nfs_dhcp_tests)
# The root through reverse ARP and bootparams against rarpd, rpcbind,
# rpc.bootparamd and nfs-ganesha, a kernel without DHCP; the peers missing
# or a root entry wrong, one case a test.
function(zorvex_nfs_bootparam_tests)
  if(NOT TARGET zorvex-DE2120_BOOTPARAM-mvgbe0 OR NOT TARGET userprog_init)
    return()
  endif()
  foreach(c
      "boot:nfs_bootparam.root_from_rarpd_and_bootparamd_runs_the_first_program"
      "norarp:nfs_bootparam.no_reverse_arp_answer_fails_the_root"
      "nowhoami:nfs_bootparam.no_whoami_answer_fails_the_root"
      "unexported:nfs_bootparam.an_unexported_root_path_fails_at_mountd"
      "nogateway:nfs_bootparam.no_gateway_entry_and_nothing_known_before_fails"
      "nomask:nfs_bootparam.a_gateway_path_that_is_no_mask_sets_no_mask_and_fails"
      "toolong:nfs_bootparam.a_server_name_and_path_too_long_fail_get_file")
    string(REPLACE ":" ";" c "${c}")
    list(GET c 0 what)
    list(GET c 1 name)
    zorvex_peer_test(${name}
      python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/bootparam_root_test.py
        $<TARGET_FILE:zorvex-DE2120_BOOTPARAM-mvgbe0> ${ZORVEX_USERPROG_DIR}/init.zorvex.elf ${what})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_nfs_bootparam_tests)
# The server at kernel level over a tmpfs root: calls built as a client
# sends them, run through the call parser, the request cache and the
# procedures, and their replies read back word by word.
zorvex_ktest(nfs_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_server_test.cc
  LIBS kern_select nfsserver nfs kern_module kern_kobj uvm_mmap kern_sysctl_base netinet libkern_arc4 net_if net_bpf_filter kern_socket
    kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc
    secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
# The request cache's entry release and its checks.
zorvex_ktest(nfs_srvcache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_srvcache_test.cc
  LIBS kern_select nfsserver nfs kern_module kern_kobj uvm_mmap kern_sysctl_base netinet net_if net_bpf_filter kern_socket
    kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc
    secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
zorvex_expect_failure(nfs_srvcache.unlocking_without_the_cache_lock_stops
  "mutex_owned\\(&nfsrv_reqcache_lock\\)"
  $<TARGET_FILE:nfs_srvcache_test> --gtest_also_run_disabled_tests
  --gtest_filter=nfs_srvcache.DISABLED_unlocking_without_the_cache_lock)
zorvex_expect_failure(nfs_srvcache.unlocking_an_entry_nobody_locked_stops
  "\\(rp->rc_gflags & RC_G_LOCKED\\) != 0"
  $<TARGET_FILE:nfs_srvcache_test> --gtest_also_run_disabled_tests
  --gtest_filter=nfs_srvcache.DISABLED_unlocking_an_entry_nobody_locked)
# The board as the server: its daemon as /sbin/init on an NFS root, a
# client written in the test over UDP and TCP against it.
function(zorvex_nfs_server_board_tests)
  if(NOT TARGET zorvex-DE2120-mvgbe0)
    return()
  endif()
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(nfsd ARM ${CMAKE_SOURCE_DIR}/tests/userprog/nfsd_prog.c)
  zorvex_peer_test(nfs_server.board_serves_udp_and_tcp_clients_of_the_host
    python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/nfs_server_board_test.py
      $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfsd.zorvex.elf)
  set_tests_properties(nfs_server.board_serves_udp_and_tcp_clients_of_the_host
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200)
endfunction()
cmake_language(DEFER CALL zorvex_nfs_server_board_tests)
# The transport against ganesha and a scripted server: soft mounts failing
# after their retries, an impossible record mark, "try later" answers, a
# second reply to one call, and a hard mount across a restart of ganesha.
function(zorvex_nfs_transport_tests)
  if(NOT TARGET zorvex-DE2120-mvgbe0)
    return()
  endif()
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(nfstransport ARM ${CMAKE_SOURCE_DIR}/tests/userprog/nfs_transport_prog.c)
  zorvex_peer_test(nfs_transport.soft_mounts_bad_marks_second_replies_and_a_server_restart
    python3 ${CMAKE_SOURCE_DIR}/tests/nfs/host/nfs_transport_test.py
      $<TARGET_FILE:zorvex-DE2120-mvgbe0> ${ZORVEX_USERPROG_DIR}/nfstransport.zorvex.elf)
  # The test's own deadlines end it first; with slow peers they grow.
  set_tests_properties(nfs_transport.soft_mounts_bad_marks_second_replies_and_a_server_restart
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1500)
endfunction()
cmake_language(DEFER CALL zorvex_nfs_transport_tests)
# Diskless boot through reverse ARP and bootparams, against recorded RPC
# calls and scripted server replies.
zorvex_ktest(nfs_bootparam_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_bootparam_test.cc
  LIBS nfs_bootparam kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The kernel RPC client and the boot's MOUNT and port look-ups over the
# test's own socket, interface and routing calls, against a scripted
# server.
zorvex_ktest(krpc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/krpc_test.cc
  ${PROJECT_SOURCE_DIR}/nfs/nfs_boot.cc ${PROJECT_SOURCE_DIR}/nfs/krpc_subr.cc
  LIBS kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The client mounted on the server above over a local stream, driven
# through the system calls: the calls the server receives, and replies
# the test rewrites (error statuses, cut and garbled replies).
zorvex_ktest(nfs_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_client_test.cc
  LIBS kern_event kern_select nfsserver nfs genfs_io uvm_ubc kern_module kern_kobj uvm_mmap kern_sysctl_base netinet libkern_arc4 net_if net_bpf_filter kern_socket
    kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc
    secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
