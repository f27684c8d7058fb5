# The 802.11 layer through its entry points, on a test radio.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(W80211_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/net80211)
add_custom_command(OUTPUT ${W80211_GEN}/wep_cases.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${W80211_GEN}
  COMMAND python3 ${d}/gen_wep_cases.py ${W80211_GEN}/wep_cases.h
  DEPENDS ${d}/gen_wep_cases.py)
add_custom_command(OUTPUT ${W80211_GEN}/ccmp_cases.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${W80211_GEN}
  COMMAND python3 ${d}/gen_ccmp_cases.py ${W80211_GEN}/ccmp_cases.h
  DEPENDS ${d}/gen_ccmp_cases.py)
add_custom_command(OUTPUT ${W80211_GEN}/tkip_cases.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${W80211_GEN}
  COMMAND python3 ${d}/gen_tkip_cases.py ${W80211_GEN}/tkip_cases.h
  DEPENDS ${d}/gen_tkip_cases.py)
zorvex_ktest(net80211_test SOURCES ${d}/wlan_env.cc ${d}/ieee80211_test.cc ${d}/node_test.cc ${d}/scan_test.cc ${d}/proto_test.cc ${d}/mgmt_test.cc ${d}/rate_test.cc ${d}/input_test.cc ${d}/recv_mgmt_test.cc ${d}/output_test.cc ${d}/beacon_test.cc ${d}/ioctl_test.cc ${d}/sysctl_test.cc ${d}/wme_test.cc ${d}/capture_test.cc
    ${d}/crypto_test.cc ${W80211_GEN}/wep_cases.h ${W80211_GEN}/ccmp_cases.h ${W80211_GEN}/tkip_cases.h
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS net80211 net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_include_directories(net80211_test PRIVATE ${W80211_GEN})
zorvex_expect_failure(ieee80211_proto.entering_run_with_a_bad_rate_index_stops
  "ieee80211_newstate: bogus xmit rate 4 setup"
  $<TARGET_FILE:net80211_test> --gtest_also_run_disabled_tests
  --gtest_filter=ieee80211_proto.DISABLED_entering_run_with_a_bad_rate_index_stops)

# Bounded fuzz runs over management input and the protected data path.
zorvex_ktest(net80211_fuzz_test SOURCES ${d}/wlan_env.cc ${d}/fuzz_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS net80211 net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)

# The frames built here as an independent decoder (tshark) reads them.
add_test(NAME net80211.frames_read_by_tshark_as_built
  COMMAND python3 ${d}/host/tshark_frames_test.py $<TARGET_FILE:net80211_test>)
set_tests_properties(net80211.frames_read_by_tshark_as_built PROPERTIES TIMEOUT 300)

# Test radios on the simulated air (the radio's model on the host side).
zorvex_ktest(net80211_air_test SOURCES ${d}/air_radio.cc ${d}/air_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS net80211 net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/air_radio_model.cc)
target_link_libraries(net80211_air_test PRIVATE sim_wlan_air)
add_test(NAME net80211.air_capture_read_by_tshark_and_aes_ccm
  COMMAND python3 ${d}/host/air_capture_test.py $<TARGET_FILE:net80211_air_test>)
set_tests_properties(net80211.air_capture_read_by_tshark_and_aes_ccm PROPERTIES TIMEOUT 300)
add_test(NAME net80211.air_station_joins_a_host_peers_access_point
  COMMAND /usr/bin/python3 ${d}/host/air_peer_test.py $<TARGET_FILE:net80211_air_test>)
set_tests_properties(net80211.air_station_joins_a_host_peers_access_point PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME net80211.air_access_point_serves_a_host_peers_stations
  COMMAND /usr/bin/python3 ${d}/host/air_host_ap_test.py $<TARGET_FILE:net80211_air_test>)
set_tests_properties(net80211.air_access_point_serves_a_host_peers_stations PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77)
