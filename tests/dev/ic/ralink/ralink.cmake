# The Ralink chip cores on their models and the simulated air, beside a
# test radio as the access point.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(ralink_test SOURCES ${d}/ral_env.cc ${d}/rt2560_test.cc ${d}/rt2661_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net80211/air_radio.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_rt2560 dev_rt2661 dev_ralink_core dev_ralink_phy dev_usbwlan kern_autoconf devsw_none libprop
    net80211 net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread tsup_dma
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/ral_host.cc ${CMAKE_SOURCE_DIR}/tests/net80211/host/air_radio_model.cc)
target_link_libraries(ralink_test PRIVATE sim_ralink sim_wlan_air)
add_test(NAME ralink.air_capture_read_by_tshark_rc4_and_aes_ccm
  COMMAND python3 ${d}/host/ral_capture_test.py $<TARGET_FILE:ralink_test>)
set_tests_properties(ralink.air_capture_read_by_tshark_rc4_and_aes_ccm PROPERTIES TIMEOUT 300)
