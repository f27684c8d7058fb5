# The Fusion-MPT driver on the IOC model, which sits at a bus address of
# its own (host/mpt_chip_host.cc) with the SCSI bus model behind it.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(mpt_test SOURCES
  ${d}/mpt_env.cc
  ${d}/mpt_handshake_test.cc
  ${d}/mpt_init_test.cc
  ${d}/mpt_io_test.cc
  LIBS dev_mpt tsup_dma kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/mpt_chip_host.cc)
target_link_libraries(mpt_test PRIVATE sim_mpt)
