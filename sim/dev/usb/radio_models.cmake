# The USB 802.11 adapter models join the Orion USB units' library once it
# exists (this fragment is read before the SoC's).
function(zorvex_usb_radio_models)
  target_sources(sim_orion_usb PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ural_model.cc
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/rum_model.cc
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zyd_model.cc
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/atu_model.cc
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/upgt_model.cc
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/otus_model.cc
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/urtwn_model.cc)
  target_link_libraries(sim_orion_usb PUBLIC sim_wlan_air)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zorvex_usb_radio_models)
