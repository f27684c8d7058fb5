# The card image: the first program from ext2 on ld0e through the SD host,
# and a program's file written there read back by e2fsprogs (the MINI2440's
# card program).
function(zorvex_sheevaplug_card_test)
  if(NOT TARGET zorvex-SHEEVAPLUG-ld0e)
    return()
  endif()
  set(args $<TARGET_FILE:zorvex-SHEEVAPLUG-ld0e>)
  if(ZORVEX_ROOT_IMAGE AND TARGET userprog_notrace)
    list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${ZORVEX_USERPROG_DIR}/notrace.zorvex.elf)
  endif()
  add_test(NAME sheevaplug_image.boots_from_the_sd_card
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/sheevaplug/host/sheevaplug_card_test.py
      ${args})
  set_tests_properties(sheevaplug_image.boots_from_the_sd_card PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_sheevaplug_card_test)

# The Bluetooth card in the SD slot and the root over NFS on mvgbe0: a
# program switches sbt0 on, its device hub attaches and answers the
# program's peer dictionaries.
function(zorvex_sheevaplug_bthub_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-SHEEVAPLUG))
    return()
  endif()
  set(d ${PROJECT_SOURCE_DIR}/tests/dev/bluetooth)
  zorvex_userprog(bthubsbtprog ARM ${d}/bt_hub_prog.c ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEFINES BT_SBT=1 DEPENDS ${d}/bt_line.h ${d}/bt_hub_plists.h)
  zorvex_peer_test(sheevaplug_image.bthub_on_the_sd_cards_bluetooth_unit_over_an_nfs_root
    python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/sheevaplug/host/sheevaplug_bthub_test.py
      ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-SHEEVAPLUG> ${ZORVEX_USERPROG_DIR}/bthubsbtprog.zorvex.elf)
  set_tests_properties(sheevaplug_image.bthub_on_the_sd_cards_bluetooth_unit_over_an_nfs_root
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endfunction()
cmake_language(DEFER CALL zorvex_sheevaplug_bthub_test)
