// The buffer cache for tests: processes, the sysctl tree, the cache set
// up as start-up does, and the test block device. Until vnodes exist,
// a test vnode is a lock and an output count standing behind an opaque
// pointer, and the cache's vnode association is this file's.
#ifndef _TESTS_KERN_BIO_BIO_ENV_H_
#define _TESTS_KERN_BIO_BIO_ENV_H_

#include "sys/types.h"
#include "sys/mutex.h"

struct vnode;

struct tvnode {
	kmutex_t tv_interlock;
	int	tv_numoutput;
	int	tv_nbufs;		// buffers associated
};

// physmem in pages before bufinit: it sizes the cache.
void	bio_boot(int pages);
// The same without the test device and its interrupt controller.
void	bio_boot_nodevice(int pages);
struct vnode *bio_vnode(void);
struct tvnode *bio_tvnode(struct vnode *);

// Reads or writes an integer sysctl node under vm by name; the error.
int	bio_sysctl_vm(const char *, int *oldv, const int *newv);

// A read of blkno through the cache from the test device.
int	bio_read(struct vnode *, int64_t blkno, int size, struct buf **);

#endif
