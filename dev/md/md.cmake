# The memory disk.
zorvex_kernel_library(dev_md SOURCES ${CMAKE_CURRENT_LIST_DIR}/md.cc
  DEPS arch_arm_disksubr kern_disk kern_physio kern_autoconf kern_sync kern_mem)
# The root image built into a kernel (option MEMORY_DISK_ROOT): the
# tests' first program on an ext2 volume, its bytes placed by the
# assembler; without the image tools, an empty 3 MiB area.
set(md_root_s ${CMAKE_BINARY_DIR}/dev/md/md_root_image.S)
if(ZORVEX_MD_ROOT_IMAGE)
  set(md_root_bytes ".incbin \"${ZORVEX_MD_ROOT_IMAGE}\"")
else()
  set(md_root_bytes ".zero 3145728")
endif()
file(CONFIGURE OUTPUT ${md_root_s} CONTENT "\
	.section .data
	.balign 4096
	.globl md_root_image
	.type md_root_image, @object
md_root_image:
	${md_root_bytes}
md_root_end:
	.size md_root_image, md_root_end - md_root_image
	.section .rodata
	.balign 4
	.globl md_root_size
	.type md_root_size, @object
md_root_size:
	.long md_root_end - md_root_image
	.size md_root_size, 4
	.section .note.GNU-stack,\"\",@progbits
")
if(ZORVEX_MD_ROOT_IMAGE)
  set_source_files_properties(${md_root_s} PROPERTIES OBJECT_DEPENDS ${ZORVEX_MD_ROOT_IMAGE})
endif()
zorvex_kernel_library(dev_md_root SOURCES ${CMAKE_CURRENT_LIST_DIR}/md_root.cc ${md_root_s}
  DEPS dev_md kern_subr)
