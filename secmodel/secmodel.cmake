# The security-model registry and the traditional models.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(secmodel SOURCES
  ${d}/secmodel.cc
  ${d}/suser/secmodel_suser.cc
  ${d}/securelevel/secmodel_securelevel.cc
  ${d}/extensions/secmodel_extensions.cc
  ${d}/qor44/secmodel_qor44.cc)
# The extensions model looks at mounts and vnodes (the generated vnode
# operations header), without linking the file-system layer.
if(DEFINED vnode_if_gen)
  foreach(t secmodel secmodel_image)
    if(TARGET ${t})
      target_include_directories(${t} PRIVATE ${vnode_if_gen})
      target_sources(${t} PRIVATE ${vnode_if_gen}/sys/vnode_if.h)
    endif()
  endforeach()
endif()
