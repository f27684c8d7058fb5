# The Marvell Orion SoC's register-block model.
zorvex_host_library(sim_orion SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/orion.cc
  ${CMAKE_CURRENT_LIST_DIR}/sata.cc
  DEPS sim_machine sim_ata_disk)
target_link_libraries(sim_boards PUBLIC sim_orion)
# The TWSI unit and the PCF8563 clock chip behind it.
zorvex_host_library(sim_twsi SOURCES ${CMAKE_CURRENT_LIST_DIR}/twsi.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/pcf8563.cc DEPS sim_orion sim_boards)
target_link_libraries(sim_boards PUBLIC sim_twsi)
# The General Purpose Port unit.
zorvex_host_library(sim_orion_gpio SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpio.cc DEPS sim_orion)
target_link_libraries(sim_boards PUBLIC sim_orion_gpio)
# The USB 2.0 units' Marvell block.
zorvex_host_library(sim_orion_usb SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/ehci.cc ${PROJECT_SOURCE_DIR}/sim/dev/usb/script_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/hub.cc ${PROJECT_SOURCE_DIR}/sim/dev/usb/usb_spec.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/msc.cc ${PROJECT_SOURCE_DIR}/sim/dev/usb/hid_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/scsi_scanner.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/usb_pcap.cc ${PROJECT_SOURCE_DIR}/sim/dev/usb/uac_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/midi_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/uvc_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/pseye_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/udl_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/ether_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/ether_chips.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/serial_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/bt_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/au0828_dev.cc ${PROJECT_SOURCE_DIR}/sim/dev/usb/em28xx_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/tv_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/printer_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/fmtuner_dev.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/usb/irda_dev.cc
  DEPS sim_orion sim_tap_link sim_tvdemod sim_xceive)
target_link_libraries(sim_boards PUBLIC sim_orion_usb)
# The gigabit Ethernet unit and its PHY.
zorvex_host_library(sim_orion_gbe SOURCES ${CMAKE_CURRENT_LIST_DIR}/gbe.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/mv_phy.cc DEPS sim_orion sim_tap_link)
target_link_libraries(sim_boards PUBLIC sim_orion_gbe)
# The Kirkwood's SD host over the memory-card model.
zorvex_host_library(sim_orion_sdio SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdio.cc DEPS sim_orion sim_boards
  sim_sdmmc_card)
target_link_libraries(sim_boards PUBLIC sim_orion_sdio)
