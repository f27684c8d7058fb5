# MB86960 cards: each model attaches with the address its product keeps,
# or not at all with a short node identifier.
if(TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.mbe_cards_attach_with_their_address
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mbe_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL>)
  set_tests_properties(pcmcia_board.mbe_cards_attach_with_their_address PROPERTIES TIMEOUT 300)
endif()
