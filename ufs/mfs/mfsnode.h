// The memory file system: an FFS volume whose disk is a range of memory,
// either in the mounting process (which then serves it) or compiled into
// the kernel as the root image.
#ifndef _UFS_MFS_MFSNODE_H_
#define _UFS_MFS_MFSNODE_H_

#include "sys/types.h"
#include "sys/condvar.h"

// The mount argument record as user programs pass it (ARM layout).
struct mfs_mountargs {
	uint32_t ma_name;		// user pointer to the mounted-from name
	uint8_t	ma_reserved[108];
	uint32_t ma_base;		// user address of the image
	uint32_t ma_size;		// image size in bytes
};
static_assert(sizeof(struct mfs_mountargs) == 120);
static_assert(offsetof(struct mfs_mountargs, ma_base) == 112);
static_assert(offsetof(struct mfs_mountargs, ma_size) == 116);

#define MFS_MAJOR	255

// EINVAL unless a whole argument record was given.
int	mfs_checkargs(const void *args, size_t len);

extern uint8_t *mfs_rootbase;
extern uint64_t mfs_rootsize;

// Takes a compiled-in image as the root: its size in bytes, or 0 when it
// holds no version-1 superblock at 8192. imagelen bounds what is looked at.
uint64_t mfs_initminiroot(uint8_t *base, uint64_t imagelen);
// Moves count bytes between the image and data for a request at device
// block blkno; EINVAL when the request does not lie inside the image.
int	mfs_imageio(uint8_t *base, uint64_t len, int64_t blkno, size_t count, void *data, bool read);
// Forgets the root image (tests).
void	mfs_resetminiroot(void);

struct proc;
struct buf;
struct bufq_state;
struct vnode;
struct mount;
struct statvfs;
struct vnodeopv_desc;
struct vfsops;

// One memory disk: the device vnode's private data, freed when the device
// vnode and the server have both let it go.
struct mfs_disk {
	struct vnode *mfs_devvp;
	uint8_t	*mfs_base;		// in the server's space, or the kernel's
	uint64_t mfs_len;
	struct proc *mfs_server;	// null for the compiled-in image
	int	mfs_quit;		// 1: the server leaves its loop
	kcondvar_t mfs_wait;
	int	mfs_refs;		// the device vnode, and the server while it serves
	struct bufq_state *mfs_buflist;	// requests waiting for the server
};

#define VTOMFS(vp)	((struct mfs_disk *)(vp)->v_data)

int	mfs_mount(struct mount *, const char *, void *, size_t *);
int	mfs_start(struct mount *, int);
int	mfs_statvfs(struct mount *, struct statvfs *);
int	mfs_mountroot(void);
void	mfs_init(void);
void	mfs_reinit(void);
void	mfs_done(void);
int	mfs_modcmd(int, void *);
// Moves a buffer between the server's space at base and the buffer and
// completes it.
void	mfs_doio(struct buf *, struct mfs_disk *);
// Drops a reference; the last one frees the disk. Called with mfs_lock.
void	mfs_release(struct mfs_disk *);

int	mfs_open(void *);
int	mfs_close(void *);
int	mfs_strategy(void *);
int	mfs_bmap(void *);
int	mfs_inactive(void *);
int	mfs_reclaim(void *);
int	mfs_print(void *);

extern struct vfsops mfs_vfsops;
extern int (**mfs_vnodeop_p)(void *);
extern const struct vnodeopv_desc mfs_vnodeop_opv_desc;
extern struct kmutex mfs_lock;
extern int mfs_minor;

#endif
