# The gigabit Ethernet controller, port and PHY as the booted board attaches
# them.
add_test(NAME mvgbe_image.attaches_controller_port_and_phy_from_the_preset_address
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mvgbe_image_test.py $<TARGET_FILE:zorvex-DE2120>)
# The controller's management access on the unit model.
zorvex_ktest(mvgbec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mvgbec_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_mvgbe dev_mii net_if kern_uipc arch_marvell kern_autoconf devsw_none libprop proc_env
    kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
    kern_prf)
# The port as the board's tree attaches it, on the unit model (after the
# autoconfiguration tests have named their libraries).
function(zorvex_mvgbe_port_test)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/marvell)
  zorvex_ktest(mvgbe_port_test SOURCES ${d}/mvgbe_port_test.cc
      ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
    LIBS ${AUTOCONF_TEST_LIBS} dev_mvgbe dev_mii net_if kern_uipc proc_env)
  zorvex_expect_failure(mvgbe_port.a_buffer_past_the_pool_panics
    "panic: mvgbe_jfree: asked to free buffer that we don't manage!"
    $<TARGET_FILE:mvgbe_port_test> --gtest_also_run_disabled_tests
    --gtest_filter=mvgbe_port.DISABLED_a_buffer_past_the_pool_panics)
endfunction()
cmake_language(DEFER CALL zorvex_mvgbe_port_test)
# The booted board with the port on a host TAP in a namespace of its own.
add_test(NAME mvgbe_tap.board_boots_with_the_port_on_a_host_tap
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mvgbe_tap_boot_test.py
    $<TARGET_FILE:zorvex-DE2120-wd0e> ${CMAKE_BINARY_DIR}/root.img)
set_tests_properties(mvgbe_tap.board_boots_with_the_port_on_a_host_tap PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 120)
# The port against the host's stack over a TAP in a namespace of its own: an
# ARM program on mvgbe0 with ping, ARP, UDP and TCP from the host.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_mvgbe_host_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(gbehostprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/marvell/gbe_host_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  # The long runs' board program; host/gbe_soak_loop.py runs them by hand.
  zorvex_userprog(gbesoakprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/marvell/gbe_soak_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  zorvex_peer_test(mvgbe_host.ping_arp_udp_and_tcp_against_the_host_stack
    python3 ${CMAKE_SOURCE_DIR}/tests/dev/marvell/host/gbe_host_test.py
      $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/gbehostprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(mvgbe_host.ping_arp_udp_and_tcp_against_the_host_stack PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 400)
  # The same on the board's own clock against a host whose every frame a
  # relay holds back 300 ms: the board waits for what it is owed, so no
  # retransmission either.
  zorvex_peer_test(mvgbe_host.the_same_on_the_boards_clock_against_a_peer_300ms_late
    python3 ${CMAKE_SOURCE_DIR}/tests/dev/marvell/host/gbe_host_test.py
      $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/gbehostprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py deterministic)
  set_tests_properties(mvgbe_host.the_same_on_the_boards_clock_against_a_peer_300ms_late PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 400 ENVIRONMENT ZORVEX_PEER_DELAY=300ms)
endfunction()
cmake_language(DEFER CALL zorvex_mvgbe_host_tests)
