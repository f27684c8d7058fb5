# The root disk image the run command boots: the first program of the
# tests as /sbin/init on an ext2 volume in the first partition of an
# MBR-partitioned disk (build output, made with mke2fs -d and sfdisk).
# The program is ARMv4T code: the ARM920T boards (SMDK2410, TS-7200) run
# it as the later cores do.
include(${PROJECT_SOURCE_DIR}/tests/userprog/userprog.cmake)
zorvex_userprog(init LEVEL v4t ARM ${PROJECT_SOURCE_DIR}/tests/userprog/init_prog.c
  ${PROJECT_SOURCE_DIR}/tests/userprog/sha256.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S)
find_program(ZORVEX_MKE2FS mke2fs PATHS /sbin /usr/sbin)
find_program(ZORVEX_SFDISK sfdisk PATHS /sbin /usr/sbin)
if(ZORVEX_ARM_CC AND ZORVEX_MKE2FS AND ZORVEX_SFDISK)
  set(ZORVEX_ROOT_IMAGE ${CMAKE_BINARY_DIR}/root.img)
  add_custom_command(OUTPUT ${ZORVEX_ROOT_IMAGE}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_ROOT_IMAGE}
      ${ZORVEX_USERPROG_DIR}/init.zorvex.elf
    DEPENDS ${ZORVEX_USERPROG_DIR}/init.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    COMMENT "Root disk image root.img"
    VERBATIM)
  add_custom_target(rootimg ALL DEPENDS ${ZORVEX_ROOT_IMAGE})
  # The same root as a directory, for the NFS export of run.sh --net.
  set(ZORVEX_ROOT_DIR ${CMAKE_BINARY_DIR}/root)
  # Its files carry the board's power-on time, so a stamp marks it made.
  add_custom_command(OUTPUT ${ZORVEX_ROOT_DIR}.stamp
    COMMAND ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh --dir ${ZORVEX_ROOT_DIR}
      ${ZORVEX_USERPROG_DIR}/init.zorvex.elf
    COMMAND ${CMAKE_COMMAND} -E touch ${ZORVEX_ROOT_DIR}.stamp
    DEPENDS ${ZORVEX_USERPROG_DIR}/init.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    COMMENT "Root directory root/"
    VERBATIM)
  add_custom_target(rootdir ALL DEPENDS ${ZORVEX_ROOT_DIR}.stamp)
  # The same first program on a bare 3 MiB volume, for the kernels that
  # carry their root in the memory disk.
  set(ZORVEX_MD_ROOT_IMAGE ${CMAKE_BINARY_DIR}/mdroot.img)
  add_custom_command(OUTPUT ${ZORVEX_MD_ROOT_IMAGE}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh --volume ${ZORVEX_MD_ROOT_IMAGE}
      ${ZORVEX_USERPROG_DIR}/init.zorvex.elf 3
    DEPENDS ${ZORVEX_USERPROG_DIR}/init.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    COMMENT "Memory-disk root image mdroot.img"
    VERBATIM)
else()
  message(STATUS "no ARM cross compiler, mke2fs or sfdisk: the root image is not built (tools/deps.sh installs them)")
endif()
