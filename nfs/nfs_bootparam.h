#ifndef _NFS_NFS_BOOTPARAM_H_
#define _NFS_NFS_BOOTPARAM_H_

// Diskless boot through reverse ARP and bootparams, tried by nfs_boot_init
// when DHCP is not configured or fails.

#include "sys/types.h"

struct nfs_diskless;
struct nfs_bootmount;
struct sockaddr_in;
struct lwp;

// Whether the kernel tries this method (1 where it is built in).
extern int nfs_boot_bootparam;

// Fills what it learns into nd and the NFSBOOT_HAVE_* bits into *flags;
// EADDRNOTAVAIL when not everything is known in the end.
int	nfs_bootparam(struct nfs_diskless *nd, struct lwp *, int *flags);
// One get-file of key at the server into ndm's server address and
// "name:path" host string.
int	bp_getfile(struct sockaddr_in *, const char *key, struct nfs_bootmount *ndm, struct lwp *);

#endif
