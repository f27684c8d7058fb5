// The NFS client's asynchronous I/O: buffers queued for the "nfsio"
// threads, or written by the caller when no thread can take them.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "nfs/nfs_var.h"

int nfs_numasync;

int
nfs_asyncio(struct buf *)
{
	if (nfs_numasync == 0)
		return EIO;
	return EIO;
}
