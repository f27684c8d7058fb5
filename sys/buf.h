#ifndef _SYS_BUF_H_
#define _SYS_BUF_H_

// Buffers: the cache of device and metadata blocks keyed by (vnode,
// logical block), and the I/O request record every disk transfer travels
// in.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/rbtree.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

struct vnode;
struct proc;
struct mount;
struct vm_map;
struct kauth_cred;

struct buf {
	union {
		TAILQ_ENTRY(buf) u_actq;	// a driver's queue
		SIMPLEQ_ENTRY(buf) u_work;	// the per-CPU completion queue
		struct {
			struct rb_node n;
			uint64_t seq;		// arrival, orders equal keys
		} u_sorted;			// a sorting buffer queue
	} b_u;
	void	(*b_iodone)(struct buf *);
	int	b_error;
	int	b_resid;
	int	b_flags;			// request flags
	int	b_prio;
	int	b_bufsize;
	int	b_bcount;
	dev_t	b_dev;
	void	*b_data;
	daddr_t	b_blkno;
	daddr_t	b_rawblkno;
	struct proc *b_proc;
	void	*b_saveaddr;
	void	*b_private;
	off_t	b_dcookie;

	kcondvar_t b_busy;			// "biolock": BC_BUSY clearing
	u_int	b_refcnt;			// owner + bbusy sleepers; bufcache_lock
	void	*b_unused;
	LIST_ENTRY(buf) b_hash;			// bufhashtbl or invalhash; bufcache_lock
	LIST_ENTRY(buf) b_vnbufs;		// the vnode's clean or dirty list
	TAILQ_ENTRY(buf) b_freelist;		// a free queue; bufcache_lock
	LIST_ENTRY(buf) b_wapbllist;
	daddr_t	b_lblkno;
	int	b_freelistindex;
	int	b_cflags;			// bufcache_lock
	struct vnode *b_vp;

	kcondvar_t b_done;			// "biowait": completion
	int	b_oflags;			// b_objlock
	kmutex_t *b_objlock;			// the vnode's interlock, or buffer_lock
};
#define b_actq	b_u.u_actq
#define b_work	b_u.u_work
// The sort key of the disk queues shares its word with the residual count.
#define b_cylinder b_resid

// The link value of a buffer on neither list of its vnode.
#define NOLIST	((struct buf *)0x87654321)

// b_flags
constexpr int B_ASYNC = 0x4, B_COWDONE = 0x400, B_GATHERED = 0x1000,
    B_LOCKED = 0x4000, B_PHYS = 0x40000, B_RAW = 0x80000, B_READ = 0x100000,
    B_DEVPRIVATE = 0x2000000, B_WRITE = 0;
// b_cflags
constexpr int BC_AGE = 0x1, BC_BUSY = 0x10, BC_INVAL = 0x2000, BC_NOCACHE = 0x8000,
    BC_WANTED = 0x800000, BC_VFLUSH = 0x4000000;
// b_oflags
constexpr int BO_DELWRI = 0x80, BO_DONE = 0x200;

// The print names of the three flag words, for snprintb.
extern const char buf_flagbits[];

// Flags of bread and breadn.
constexpr int B_MODIFY = 0x1;

// Sleep flags of getblk.
constexpr int BUF_SLEEP_CATCH = 0x100;

// Free queues.
enum : int {
	BQ_LOCKED = 0,
	BQ_LRU = 1,
	BQ_AGE = 2,
	BQUEUES = 3,
};

extern kmutex_t bufcache_lock;	// queues, hash, b_cflags, b_refcnt, bufmem; before b_objlock
extern kmutex_t buffer_lock;	// b_oflags of buffers without a vnode
extern u_int bufmem, bufmem_lowater, bufmem_hiwater, bufmem_valimit;
extern int bufcache, bufpages, nbuf;
extern struct vm_map *buf_map;

// Start-up and shutdown.
void	bufinit(void);
void	bufinit2(void);
void	vfs_bufstats(void);
int	buf_syncwait(void);
int	buf_setvalimit(vsize_t);
int	buf_drain(int);
u_int	buf_memcalc(void);

// Cache buffers.
struct buf *getblk(struct vnode *, daddr_t, int, int, int);
struct buf *geteblk(int);
struct buf *incore(struct vnode *, daddr_t);
// The hash chain of a block, below bufhash + 1 chains.
extern u_long bufhash;
u_long bufhash_index(const struct vnode *, daddr_t);
int	bread(struct vnode *, daddr_t, int, struct kauth_cred *, int, struct buf **);
int	breadn(struct vnode *, daddr_t, int, daddr_t *, int *, int, struct kauth_cred *, int,
	    struct buf **);
int	bwrite(struct buf *);
void	bawrite(struct buf *);
void	bdwrite(struct buf *);
int	vn_bwrite(void *);
void	brelse(struct buf *, int);
void	brelsel(struct buf *, int);
// Buffers and the sum of their buffer sizes on one free queue (BQ_*);
// bufcache_lock held.
void	bufq_count(int, int *, long *);
int	bbusy(struct buf *, bool, int, kmutex_t *);
void	bremfree(struct buf *);
int	allocbuf(struct buf *, int, int);

// I/O headers and completion.
struct buf *getiobuf(struct vnode *, bool);
void	putiobuf(struct buf *);
void	buf_init(struct buf *);
void	buf_destroy(struct buf *);
int	biowait(struct buf *);
void	biodone(struct buf *);
void	nestiobuf_setup(struct buf *, struct buf *, int, size_t);
void	nestiobuf_iodone(struct buf *);
void	nestiobuf_done(struct buf *, int, int);

// Journal hooks.
struct mount *wapbl_vptomp(struct vnode *);
bool	wapbl_vphaswapbl(struct vnode *);

// Buffers of a vnode.
constexpr int V_SAVE = 1;
constexpr int FSYNC_WAIT = 0x1, FSYNC_DATAONLY = 0x2, FSYNC_RECLAIM = 0x4, FSYNC_LAZY = 0x8,
    FSYNC_NOLOG = 0x10, FSYNC_CACHE = 0x100;
void	bgetvp(struct vnode *, struct buf *);
void	brelvp(struct buf *);
void	reassignbuf(struct buf *, struct vnode *);
void	vwakeup(struct buf *);
int	vinvalbuf(struct vnode *, int, struct kauth_cred *, struct lwp *, bool, int);
int	vtruncbuf(struct vnode *, daddr_t, bool, int);
int	vflushbuf(struct vnode *, int);
void	vprint(const char *, struct vnode *);
void	vfs_buf_print(struct buf *, bool, void (*)(const char *, ...));
void	vfs_vnode_print(struct vnode *, bool, void (*)(const char *, ...));
void	vfs_mount_print(struct mount *, bool, void (*)(const char *, ...));
// The lock that guards the buffers of a vnode (its interlock), and one
// more write started on it.
kmutex_t *vn_bufobjlock(struct vnode *);
void	vn_output_start(struct vnode *);

#endif
