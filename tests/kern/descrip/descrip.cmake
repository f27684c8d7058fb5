# The owner of a descriptor as programs set it, on the default image and on
# the one with pf built in (whose firewall listener must not open IP
# Filter's device to users).
function(zorvex_descrip_owner_tests)
  if(NOT ZORVEX_ROOT_IMAGE OR NOT ZORVEX_ARM_CC)
    return()
  endif()
  zorvex_userprog(ownerinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/owner_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  foreach(image zorvex-DE2120-wd0e zorvex-DE2120_PF-wd0e)
    if(NOT TARGET ${image})
      continue()
    endif()
    set(name descrip_board.owner_of_pipes_sockets_and_tun_as_root_and_user_on_${image})
    add_test(NAME ${name}
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/kern/descrip/host/owner_boot_test.py
        $<TARGET_FILE:${image}> ${ZORVEX_USERPROG_DIR}/ownerinit.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/owner_board_images/${image})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_descrip_owner_tests)
