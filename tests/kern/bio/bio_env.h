// The buffer cache for tests: the VFS on the process test environment,
// the cache, transactions and the special-file layer set up as start-up
// does, and the test block device. A test vnode sends its transfers
// straight to the device.
#ifndef _TESTS_KERN_BIO_BIO_ENV_H_
#define _TESTS_KERN_BIO_BIO_ENV_H_

#include "sys/types.h"

struct vnode;
struct buf;

// physmem in pages before bufinit: it sizes the cache.
void	bio_boot(int pages);
// The same without the test device and its interrupt controller.
void	bio_boot_nodevice(int pages);
// Its vnodes map block n to device block n (themselves) and count their
// ioctls.
extern int bio_ioctls;
extern u_long bio_last_ioctl;

// A vnode of no file system whose strategy is the test device's (or the
// given routine's).
struct vnode *bio_vnode(void (*strategy)(struct buf *) = nullptr);

// Reads or writes an integer sysctl node under vm by name; the error.
int	bio_sysctl_vm(const char *, int *oldv, const int *newv);

// A read of blkno through the cache.
int	bio_read(struct vnode *, int64_t blkno, int size, struct buf **);

#endif
