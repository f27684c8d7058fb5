# The GPIO framework and /dev/gpio, and the SoC's GPIO controller under it.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_gpio SOURCES ${d}/gpio.cc
  DEPS kern_autoconf kern_proc kern_mem kern_sync kern_prf)
zorvex_kernel_library(arch_marvell_gpp SOURCES ${CMAKE_SOURCE_DIR}/arch/arm/marvell/mvsocgpp.cc
  DEPS dev_gpio arch_marvell arch_arm kern_mem kern_prf)
# The configuration's tables name both attachments: whatever links them
# links the drivers too.
function(zorvex_gpio_link_ioconf)
  if(TARGET ioconf_DE2120)
    target_link_libraries(ioconf_DE2120 PUBLIC arch_marvell_gpp dev_gpio)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_gpio_link_ioconf)
