// Linked into kernels configured with neither DHCP nor BOOTP: the diskless
// boot goes straight to the next method.

#include "nfs/nfsdiskless.h"

int nfs_boot_rfc951 = 0;
