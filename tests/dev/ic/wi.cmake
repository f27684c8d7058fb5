# The wi core's controller access on the HFA384x model.
set(WI_TEST_LIBS dev_wi net_if kern_uipc kern_autoconf devsw_none libprop proc_env kern_proc
  secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(wi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wi_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wi_env.cc
  LIBS ${WI_TEST_LIBS}
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/hfa384x_card.cc)
target_link_libraries(wi_test PRIVATE sim_hfa384x)

# The wi card's configuration check and firmware download on the model.
zorvex_ktest(wi_pcmcia_test SOURCES ${CMAKE_SOURCE_DIR}/tests/dev/pcmcia/wi_pcmcia_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wi_env.cc
  LIBS dev_wi_pcmcia_subr ${WI_TEST_LIBS}
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/hfa384x_card.cc)
target_link_libraries(wi_pcmcia_test PRIVATE sim_hfa384x)

# A bounded run of random information frames and records from the model.
zorvex_ktest(wi_fuzz_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wi_fuzz_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wi_env.cc
  LIBS ${WI_TEST_LIBS}
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/hfa384x_card.cc)
target_link_libraries(wi_fuzz_test PRIVATE sim_hfa384x)

# The interface: bring-up, state changes, record requests, completions.
zorvex_ktest(wi_if_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wi_if_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wi_env.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS net80211 ${WI_TEST_LIBS}
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/hfa384x_card.cc)
target_link_libraries(wi_if_test PRIVATE sim_hfa384x)

# The PC Card attachment over a socket of the test's own.
zorvex_ktest(wi_pcmcia_attach_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/dev/pcmcia/wi_pcmcia_attach_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wi_env.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_wi_pcmcia dev_pcmcia dev_wi_pcmcia_subr net80211 ${WI_TEST_LIBS}
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/hfa384x_card.cc)
target_link_libraries(wi_pcmcia_attach_test PRIVATE sim_hfa384x)
