# The NFS client: the RPC message layer, the transport, nodes and the
# attribute cache, the "nfs" file-system type, the diskless boot and the
# kernel RPC client.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(nfs SOURCES ${d}/nfs_subs.cc ${d}/nfs_socket.cc ${d}/nfs_node.cc
  ${d}/nfs_vnops.cc ${d}/nfs_bio.cc ${d}/nfs_readdir.cc
  ${d}/nfs_dircache.cc ${d}/nfs_kq.cc ${d}/nfs_commit.cc ${d}/nfs_iod.cc ${d}/nfs_nick.cc ${d}/nfs_vfsops.cc ${d}/nfs_boot.cc ${d}/nfs_bootdhcp.cc ${d}/krpc_subr.cc
  DEPS kern_vfs_lockf kern_disk netinet net_if kern_socket kern_uipc kern_vfs kern_proc kern_mem kern_sync kern_time
    kern_prf)
# Diskless boot through reverse ARP and bootparams.
zorvex_kernel_library(nfs_bootparam SOURCES ${d}/nfs_bootparam.cc
  DEPS nfs netinet net_if kern_socket kern_uipc kern_mem kern_prf)
# A kernel configured with neither DHCP nor BOOTP does not try them.
zorvex_kernel_library(nfs_boot_nodhcp SOURCES ${d}/nfs_boot_nodhcp.cc)
# The NFS server: its transport, request cache, export lists, handles,
# procedures and the nfssvc call.
zorvex_kernel_library(nfsserver SOURCES ${d}/nfs_srvsocket.cc ${d}/nfs_srvcache.cc
  ${d}/nfs_export.cc ${d}/nfs_srvsubs.cc ${d}/nfs_serv.cc ${d}/nfs_syscalls.cc
  ${d}/nfs_srvnick.cc DEPS nfs uvm kern_module netinet net_if kern_socket kern_uipc kern_vfs kern_proc kern_mem kern_sync kern_time
    kern_prf)
