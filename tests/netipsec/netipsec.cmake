# The key engine over the real socket layer: key sockets written and read
# as a daemon would, the policy messages and the policy lookup.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/netipsec/esp_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/netipsec
  COMMAND python3 ${d}/gen_esp_vectors.py ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/netipsec/esp_vectors.inc
  DEPENDS ${d}/gen_esp_vectors.py)
zorvex_kernel_library(key_env SOURCES ${d}/key_env.cc ${d}/ipsec_env.cc)
zorvex_ktest(netipsec_test SOURCES ${d}/key_sock_test.cc ${d}/key_spd_test.cc ${d}/key_sad_test.cc ${d}/key_timer_test.cc ${d}/key_sysctl_test.cc ${d}/ipsec_policy_test.cc ${d}/ipsec_replay_test.cc
    ${d}/ipsec_mbuf_test.cc ${d}/ipsec_output_test.cc ${d}/ipsec_input_test.cc ${d}/ipsec_socket_test.cc ${d}/xform_esp_test.cc ${d}/xform_ah_test.cc ${d}/xform_ipcomp_test.cc ${d}/ipsec_notice_test.cc
    ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/netipsec/esp_vectors.inc
  LIBS key_env netipsec opencrypto netinet6 netinet libkern_arc4 kern_select net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj
    kern_sync arch_arm kern_prf time_testclock kern_time)
target_include_directories(netipsec_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
# A key daemon's view on the booted board: the DE2120 image has no key
# engine, so the test boots a twin of its wd0e image that links it in.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_netipsec_board_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(image zorvex-DE2120-wd0e-ipsec)
  add_executable(${image} ${PROJECT_SOURCE_DIR}/sim/main/boot.cc)
  target_compile_options(${image} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
  zorvex_image_board(board zorvex-DE2120-wd0e)
  target_compile_definitions(${image} PRIVATE ZORVEX_BOARD="${board}")
  zorvex_image_libs(image_libs zorvex-DE2120-wd0e)
  set(libs "")
  foreach(lib ${image_libs} netipsec libkern)
    list(APPEND libs ${lib}_image)
  endforeach()
  zorvex_link_whole(${image} ${libs})
  target_link_libraries(${image} PRIVATE sim_boards)
  set(d ${CMAKE_SOURCE_DIR}/tests/netipsec)
  zorvex_userprog(keyprog ARM ${d}/key_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  add_test(NAME netipsec_board.key_sockets_as_a_daemon_sees_them
    COMMAND python3 ${d}/host/key_board_test.py $<TARGET_FILE:${image}>
      ${ZORVEX_USERPROG_DIR}/keyprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # ESP both ways with scapy's security associations over mvgbe0's TAP
  # (root only, else skipped).
  zorvex_userprog(ipsectapprog ARM ${d}/ipsec_tap_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  add_test(NAME netipsec_board.esp_echo_with_a_host_peer_over_the_tap
    COMMAND python3 ${d}/host/ipsec_tap_test.py $<TARGET_FILE:${image}>
      ${ZORVEX_USERPROG_DIR}/ipsectapprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(netipsec_board.esp_echo_with_a_host_peer_over_the_tap PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_netipsec_board_tests)
# A bounded fuzz run over the message parser and the dumps.
zorvex_ktest(netipsec_fuzz_test SOURCES ${d}/key_fuzz_test.cc ${d}/xform_fuzz_test.cc
    ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/netipsec/esp_vectors.inc
  LIBS key_env netipsec opencrypto netinet6 netinet libkern_arc4 kern_select net_if net_bpf_filter kern_socket
    kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc
    secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
target_include_directories(netipsec_fuzz_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
