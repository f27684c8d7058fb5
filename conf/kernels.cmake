# Kernel images: one host executable per configuration and root device.
# The host program (sim/main) plays the board's boot loader.

# zorvex_kernel_image(NAME BOARD board LIBS kernel libraries...)
# The image links the libraries' twins built without kernel assertions.
function(zorvex_kernel_image name)
  cmake_parse_arguments(ZI "" "BOARD" "LIBS" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/sim/main/boot.cc)
  target_compile_options(${name} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
  target_compile_definitions(${name} PRIVATE ZORVEX_BOARD="${ZI_BOARD}")
  set(libs "")
  foreach(lib ${ZI_LIBS} libkern)
    list(APPEND libs ${lib}_image)
  endforeach()
  zorvex_link_whole(${name} ${libs})
  target_link_libraries(${name} PRIVATE sim_boards)
endfunction()

# The board's start-up code and the ARM port's machine-dependent services.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_de2120 SOURCES
  ${d}/brimos/de2120/de2120_start.cc
  ${d}/brimos/de2120/de2120_machdep.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_marvell arch_arm_pmap arch_arm uvm kern_prf libprop)

# The clock interrupt until autoconfiguration attaches the timers.
zorvex_kernel_library(brimos_de2120_clock SOURCES ${d}/brimos/de2120/de2120_clock.cc
  DEPS arch_marvell arch_arm)

# The kernel libraries of the DE2120 configuration, as they exist.
set(ZORVEX_DE2120_LIBS brimos_de2120 brimos_de2120_clock arch_marvell arch_arm_pmap arch_arm
  uvm dev_com dev_mvuart_cons kern_prf kern_sync kern_lockobj kern_thread kern_mem kern_proc
  secmodel kern_standins libprop)
zorvex_kernel_image(zorvex-DE2120 BOARD DE2120 LIBS ${ZORVEX_DE2120_LIBS})
