# The DP8390 core's receive path over the NE2000 layer on the NE2000 model:
# the ring's recovery from a lying header or a full ring, and a bounded
# run of random headers and status; the clones' media; buffer memory that
# does not clear.
set(DP8390_TEST_LIBS dev_ne2000 dev_ne2000_mii dev_mii_phys dev_mii dev_mii_bitbang net_if kern_uipc kern_autoconf devsw_none libprop proc_env
  kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
  kern_prf)
foreach(t dp8390_test)
  zorvex_ktest(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
    LIBS ${DP8390_TEST_LIBS}
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/ne2000_card.cc)
  target_link_libraries(${t} PRIVATE sim_ne2000)
endforeach()
