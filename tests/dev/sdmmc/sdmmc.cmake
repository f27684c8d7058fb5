# SD and MMC cards in the TWINTAIL's slot, on the booted board: the root
# from ld0, a program's listing, writes and raw patterns checked by
# e2fsprogs and the image's bytes.
include(${PROJECT_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(sdcard ARM ${PROJECT_SOURCE_DIR}/tests/userprog/sdcard_prog.c
    DEFINES RAW_BASE=34816 RAW_END=40960
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/userprog/fnv.h)
  add_test(NAME sdmmc_board.cards_in_the_twintail_slot
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/sdmmc_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/sdcard.zorvex.elf
      $<$<TARGET_EXISTS:zorvex-RPI>:$<TARGET_FILE:zorvex-RPI>>
      $<$<TARGET_EXISTS:zorvex-TWINTAIL_SDDMA>:--dma-image=$<TARGET_FILE:zorvex-TWINTAIL_SDDMA>>)
  set_tests_properties(sdmmc_board.cards_in_the_twintail_slot PROPERTIES TIMEOUT 600)
endif()

# The bus and memory-card layers against a scripted host; the logical
# disk's geometry and dumps; the MMC host's clock codes.
zorvex_image_tables(sdmmc_tables zorvex-DE2120)
zorvex_ktest(sdmmc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdmmc_test.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/xscale/pxamci.cc
  LIBS dev_sdmmc dev_ld physio_standins ${sdmmc_tables} kern_tty kern_time kern_proc secmodel
  kern_autoconf libprop thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf tsup_dma)

# The SD host driver against a 32-bit-only register window, and random
# card answers through it and the card layers (bounded, fixed seeds).
zorvex_ktest(sdhc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdhc_test.cc
  LIBS dev_sdhc dev_sdmmc physio_standins ${sdmmc_tables} kern_autoconf libprop thread_env kern_thread kern_mem mem_km_fixture
  sync_env kern_sync kern_time kern_proc secmodel kern_tty arch_arm kern_prf)

# The SDIO side of the bus against the SDIO card model behind the
# SheevaPlug's SD host.
if(TARGET sim_board_sheevaplug)
  set(m ${PROJECT_SOURCE_DIR}/tests/arch/arm/marvell)
  zorvex_ktest(sdio_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdio_test.cc ${CMAKE_CURRENT_LIST_DIR}/sdio_env.cc ${m}/kirkwood_glue.cc
      ${PROJECT_SOURCE_DIR}/arch/arm/marvell/mvsdio.cc
    LIBS dev_sdmmc arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync kern_time
      kern_tty arch_arm kern_prf
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/sdio_card.cc)
  zorvex_link_whole(sdio_test sim_board_sheevaplug)
  # A combined memory and I/O card through the bus's discovery order.
  zorvex_ktest(combined_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/combined_test.cc ${CMAKE_CURRENT_LIST_DIR}/sdio_env.cc ${m}/kirkwood_glue.cc
      ${PROJECT_SOURCE_DIR}/arch/arm/marvell/mvsdio.cc
    LIBS dev_sdmmc arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync kern_time
      kern_tty arch_arm kern_prf
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/combined_card.cc)
  zorvex_link_whole(combined_test sim_board_sheevaplug)
  # Sectors by DMA on the Kirkwood's single-segment host, with the bounce
  # buffer and a DMA fault, over a memory card of numbered blocks.
  zorvex_ktest(sdmmc_dma_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdmmc_dma_test.cc ${CMAKE_CURRENT_LIST_DIR}/sdio_env.cc ${m}/kirkwood_glue.cc
      ${PROJECT_SOURCE_DIR}/arch/arm/marvell/mvsdio.cc
    LIBS dev_sdmmc arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync kern_time
      kern_tty arch_arm kern_prf
    HOST ${m}/host/mvsdio_card.cc)
  zorvex_link_whole(sdmmc_dma_test sim_board_sheevaplug)
  # Discovery of a memory card taken out and put back, and the poll of a
  # host without card-detect events, behind the SheevaPlug's SD host.
  zorvex_ktest(sdmmc_slot_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdmmc_slot_test.cc ${CMAKE_CURRENT_LIST_DIR}/sdio_env.cc ${m}/kirkwood_glue.cc
      ${PROJECT_SOURCE_DIR}/arch/arm/marvell/mvsdio.cc
    LIBS dev_sdmmc arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync kern_time
      kern_tty arch_arm kern_prf
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/slot_card.cc)
  zorvex_link_whole(sdmmc_slot_test sim_board_sheevaplug)
  # The Bluetooth driver on the SDIO card model's Bluetooth function.
  zorvex_ktest(sbt_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sbt_test.cc ${CMAKE_CURRENT_LIST_DIR}/sdio_env.cc
      ${m}/kirkwood_glue.cc ${PROJECT_SOURCE_DIR}/arch/arm/marvell/mvsdio.cc
    LIBS dev_sbt netbt_l2cap netbt_sco netbt kern_socket kern_uipc dev_sdmmc arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc
      secmodel thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync
      kern_time kern_tty arch_arm kern_prf
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/sbt_card.cc)
  zorvex_link_whole(sbt_test sim_board_sheevaplug)
endif()

# The card interrupt through the SD Host Controller and PXA2x0 MMC drivers
# on their hosts' models, each with the SDIO test card.
zorvex_ktest(sdio_intr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdio_intr_test.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/xscale/pxamci.cc
  LIBS dev_sdhc dev_sdmmc physio_standins ${sdmmc_tables} kern_autoconf libprop thread_env kern_thread
  kern_mem mem_km_fixture sync_env kern_sync kern_time kern_proc secmodel kern_tty arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/sdio_hosts.cc)
target_link_libraries(sdio_intr_test PRIVATE sim_board_rpi sim_pxa2x0)
