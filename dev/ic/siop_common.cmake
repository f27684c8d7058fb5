# What the two Symbios drivers share: the attach, the chip and bus resets,
# the bus-mode change, the FIFO clear, the ioctl, the transfer tables, the
# negotiations and the data pointers.
zorvex_kernel_library(dev_siop_common SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_common.cc
  DEPS dev_scsipi kern_autoconf kern_prf)

# The SCRIPTS programs of both drivers, assembled from their sources; the
# assembler stops the build when a label or a program's size moves.
set(siop_gen ${CMAKE_BINARY_DIR}/gen)
add_custom_command(
  OUTPUT ${siop_gen}/dev/ic/siop_script.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${siop_gen}/dev/ic
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen_siop_scripts.py
    ${CMAKE_CURRENT_LIST_DIR}/siop_script.ss ${siop_gen}/dev/ic/siop_script.h
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_siop_scripts.py ${CMAKE_CURRENT_LIST_DIR}/siop_script.ss
  COMMENT "Assembling the siop SCRIPTS")
add_custom_target(siop_scripts DEPENDS ${siop_gen}/dev/ic/siop_script.h)

# The classic driver: command blocks, switches, requests and interrupts.
zorvex_kernel_library(dev_siop SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop.cc
  ${CMAKE_CURRENT_LIST_DIR}/siop_intr.cc
  DEPS dev_siop_common dev_scsipi kern_mem kern_prf)
foreach(t dev_siop dev_siop_image)
  add_dependencies(${t} siop_scripts)
  target_include_directories(${t} PRIVATE ${siop_gen})
endforeach()

add_custom_command(
  OUTPUT ${siop_gen}/dev/ic/esiop_script.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${siop_gen}/dev/ic
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen_siop_scripts.py
    ${CMAKE_CURRENT_LIST_DIR}/esiop_script.ss ${siop_gen}/dev/ic/esiop_script.h
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_siop_scripts.py ${CMAKE_CURRENT_LIST_DIR}/esiop_script.ss
  COMMENT "Assembling the esiop SCRIPTS")
add_custom_target(esiop_scripts DEPENDS ${siop_gen}/dev/ic/esiop_script.h)

# The enhanced driver: command blocks, tag tables, the two rings, requests
# and interrupts.
zorvex_kernel_library(dev_esiop SOURCES ${CMAKE_CURRENT_LIST_DIR}/esiop.cc
  ${CMAKE_CURRENT_LIST_DIR}/esiop_request.cc ${CMAKE_CURRENT_LIST_DIR}/esiop_intr.cc
  DEPS dev_siop_common dev_scsipi kern_mem kern_prf)
foreach(t dev_esiop dev_esiop_image)
  add_dependencies(${t} esiop_scripts)
  target_include_directories(${t} PRIVATE ${siop_gen})
endforeach()
