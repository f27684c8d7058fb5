// The routines of the log-structured file system shared by its files.
#ifndef _UFS_LFS_LFS_EXTERN_H_
#define _UFS_LFS_LFS_EXTERN_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

struct lfs;
struct inode;
struct mount;
struct vnode;
struct lwp;
struct statvfs;
struct ifile_entry;
struct cleanerinfo;
struct timespec;
struct timeval;
struct fsid;
struct seguse;
struct vnodeopv_desc;
struct genfsops;
struct ufsops;
struct vfsops;

extern struct vfsops lfs_vfsops;
extern const struct ufsops lfs_ufsops;
extern const struct genfsops lfs_genfsops;
extern int (**lfs_vnodeop_p)(void *);
extern int (**lfs_specop_p)(void *);
extern int (**lfs_fifoop_p)(void *);
extern const struct vnodeopv_desc lfs_vnodeop_opv_desc;
extern const struct vnodeopv_desc lfs_specop_opv_desc;
extern const struct vnodeopv_desc lfs_fifoop_opv_desc;

int	lfs_mount(struct mount *, const char *, void *, size_t *);
int	lfs_mountfs(struct vnode *, struct mount *, struct lwp *);
int	lfs_unmount(struct mount *, int);
int	lfs_statvfs(struct mount *, struct statvfs *);
int	lfs_vget(struct mount *, ino_t, struct vnode **);
// While `LFS_NOTYET` is set (the mount is not done) lookups wait; the
// mounting process passes when `mounter_passes`. `lfs_notyet_done` ends it.
void	lfs_notyet_wait(struct lfs *, bool mounter_passes);
void	lfs_notyet_done(struct lfs *);
// The cleaner's lookups: never wait for a vnode being cleaned out or
// released (EAGAIN, counted); `lfs_fastvget` returns it referenced and
// unlocked (EDEADLK during unmount).
int	lfs_fasthashget(dev_t, ino_t, struct vnode **);
int	lfs_fastvget(struct mount *, ino_t, struct vnode **);
int	lfs_vptofh(struct vnode *, void *, size_t *);
int	lfs_fhtovp(struct mount *, void *, struct vnode **);
int	lfs_mountroot(void);
void	lfs_init(void);
// The module command: the cleaner's system-call package and the type
// (whose start-up makes vfs.lfs).
struct syscall_package;
extern const struct syscall_package lfs_syscalls[];
struct sys_lfs_bmapv_args;
struct sys_lfs_markv_args;
struct sys___lfs_segwait50_args;
struct sys_lfs_segclean_args;
int	sys_lfs_segclean(struct lwp *, const struct sys_lfs_segclean_args *, register_t *);
int	sys_lfs_bmapv(struct lwp *, const struct sys_lfs_bmapv_args *, register_t *);
int	sys_lfs_markv(struct lwp *, const struct sys_lfs_markv_args *, register_t *);
int	sys___lfs_segwait50(struct lwp *, const struct sys___lfs_segwait50_args *, register_t *);
int	lfs_modcmd(int cmd, void *arg);
void	lfs_reinit(void);
void	lfs_done(void);
int	lfs_writesuper(struct lfs *, int32_t daddr);
// Shift from fragment addresses to device sectors.
int	lfs_fsbtodb_shift(const struct lfs *);
// An inode-map entry and a segment usage entry read from the ifile.
int	lfs_ifile_entry(struct lfs *, ino_t, struct ifile_entry *);
int	lfs_seguse_read(struct lfs *, uint32_t seg, struct seguse *);
void	lfs_inode_free(struct inode *);
// The segment lock, the writer gate, reserved memory and the writer
// thread. `lfs_lock` guards the counters of every mount.
extern kmutex_t lfs_lock;
// The segment wait of a cleaner that names no volume.
extern kcondvar_t lfs_allclean_cv;
int	lfs_seglock(struct lfs *, unsigned long flags);
void	lfs_segunlock(struct lfs *);
// Held by the caller: writes what the segment holds, releases the lock,
// waits for the reserve of clean segments and takes it back as held.
void	lfs_segunlock_relock(struct lfs *);
int	lfs_writer_enter(struct lfs *, const char *wmesg);
void	lfs_writer_leave(struct lfs *);
void	lfs_wakeup_cleaner(struct lfs *);
void	lfs_wakeup_writerd(void);	// lfs_lock held
// Queues the file for the writer thread's next pass and wakes it.
void	lfs_pchain_add(struct lfs *, struct inode *);
int	lfs_auto_segclean(struct lfs *);
// Makes an emptied segment clean (segment lock held).
int	lfs_do_segclean(struct lfs *, uint32_t segnum);
// Waits for the writer to take a segment (null: any volume), or a time.
int	lfs_segwait(const struct fsid *, const struct timeval *);
int	lfs_fcntl(void *);
void	lfs_sleepers_drain(struct lfs *);
int	lfs_resize_fs(struct lfs *, int newnsegs);
int	lfs_rewind(struct lfs *, int segnum);
int	lfs_wrapgo(struct lfs *, int waitfor);	// lfs_lock held
int	lfs_seguse_setflags(struct lfs *, uint32_t segnum, uint32_t flags);
void	lfs_unset_inval_all(struct lfs *);
// The cleaner's block operations on 32-byte records, mount found.
int	lfs_bmapv_k(struct mount *, void *, int32_t);
int	lfs_markv_k(struct mount *, void *, int32_t);
void	lfs_seg_init(struct lfs *);
void	lfs_seg_destroy(struct lfs *);
void	lfs_setup_resblks(struct lfs *);
void	lfs_free_resblks(struct lfs *);
void	*lfs_malloc(struct lfs *, size_t, int kind);
// Pointers in a member array of `lfs_bpppool`.
struct lfs_superblock;
uint32_t lfs_bpp_count(const struct lfs_superblock *);
// Ordinary memory only, waited for (never a reserved block); `lfs_free`
// gives it back.
void	*lfs_malloc_wait(size_t);
void	lfs_free(struct lfs *, void *);
// Starts "lfs_writer" unless it runs; it ends on a pass that finds no
// volume. `lfs_writer_mounts` counts mounted volumes under `lfs_lock`.
// Scheduling priority of the "lfs_writer" thread.
constexpr int LFS_WRITER_PRI = 123;
int	lfs_writer_start(void);
extern int lfs_writer_mounts;
extern int lfs_writer_running;
void	lfs_lock_init(void);

// Buffer accounting and write throttling: every dirty buffer waits on
// the locked queue until the segment writer gives it an address.
struct buf;
extern int locked_queue_count, locked_queue_rcount, locked_queue_waiters;
extern long locked_queue_bytes, locked_queue_rbytes;
extern int lfs_writing, lfs_subsys_pages, lfs_dirvcount_all;
extern int lfs_do_flush;		// every volume's log is wanted written
extern uint64_t locked_fakequeue_count;
constexpr int BW_CLEAN = 0x1;
constexpr int LFS_BUFWAIT = 2;
int	lfs_max_bufs(void);
int	lfs_wait_bufs(void);
long	lfs_max_bytes(void);
long	lfs_wait_bytes(void);
int	lfs_max_pages(void);
int	lfs_wait_pages(void);
int	lfs_max_dirop(void);
uint32_t lfs_max_fsdirop(const struct lfs *);
void	lfs_lock_buf(struct buf *);	// bufcache_lock held
void	lfs_unlock_buf(struct buf *);	// bufcache_lock held
int	lfs_bwrite(void *);	// the delayed write of LFS vnodes
int	lfs_bwrite_ext(struct buf *, int flags);
bool	lfs_fits(struct lfs *, int32_t fsb);
int	lfs_availwait(struct lfs *, int32_t fsb);
int	lfs_reserve(struct lfs *, struct vnode *, struct vnode *, int fsb);
int	lfs_check(struct vnode *, daddr_t, int flags);
void	lfs_flush(struct lfs *, int flags, int only_onefs);	// lfs_lock held
void	lfs_flush_fs(struct lfs *, int flags);			// lfs_lock held
struct buf *lfs_newbuf(struct lfs *, struct vnode *, daddr_t, size_t, int kind);
void	lfs_freebuf(struct lfs *, struct buf *);
void	lfs_countlocked(int *, long *);
// The pending-block registry of an inode: blocks that exist only as
// dirty pages keep one block of log space reserved (`lfs_favail`).
void	lfs_register_block(struct vnode *, daddr_t lbn);
void	lfs_deregister_block(struct vnode *, daddr_t lbn);
void	lfs_deregister_all(struct vnode *);
// The segment writer: every dirty block of the volume and every changed
// inode into the log, then the ifile, then a checkpoint.
int	lfs_segwrite(struct mount *, int flags);
// A write of the inode reclino for its reclaim (SEGM_RECLAIM).
int	lfs_segwrite_reclaim(struct mount *, int flags, uint32_t reclino);
// Writes the volume so that one vnode's blocks and inode are on disk.
int	lfs_vflush(struct vnode *);
// Adds a byte count to the live bytes of the segment holding an address.
void	lfs_seguse_adjust(struct lfs *, int32_t daddr, int32_t delta);
// An ifile block of the inode map, read for change: the entry's place
// in it; released with lfs_ifile_put (written) or brelse.
int	lfs_ifile_get(struct lfs *, ino_t, struct buf **, struct ifile_entry **);
void	lfs_ifile_put(struct lfs *, struct buf *);
// The cleaner information at the start of the ifile, read for change.
int	lfs_cleaner_get(struct lfs *, struct buf **, struct cleanerinfo **);
// Directory operations and other changes hold the segment writer off,
// and it holds them off while it writes; nested calls do not wait.
void	lfs_dirop_begin(struct lfs *);
void	lfs_dirop_end(struct lfs *);
bool	lfs_seglock_mine(const struct lfs *);
// The segment writer's hold on a vnode it writes (interlock held, and
// released): the vnode being flushed is only counted (it may be being
// reclaimed), one being cleaned out is refused with EBUSY, others are
// held. `lfs_vunref` gives it back; `lfs_vunref_head` never counts.
int	lfs_vref(struct vnode *);
void	lfs_vunref(struct vnode *);
void	lfs_vunref_head(struct vnode *);
// The partial segments written after the checkpoint a mount chose,
// followed by serial from its end: their serials are used, so the count
// goes on past them (version 2). Returns how many were found.
int	lfs_log_tail(struct lfs *, struct vnode *devvp);
// Takes back the partial segments after the checkpoint a writable mount
// chose (version 2); the serial counts on past every one found. Returns
// how many were taken; the changed ifile blocks wait for a checkpoint.
int	lfs_roll_forward(struct lfs *);
// Whether a write with these flags must end in a checkpoint.
bool	lfs_checkpoint_rule(const struct lfs *, int flags);
// The log's current and next segments and its end name places a writer
// can use: checked before a volume is written.
bool	lfs_log_valid(const struct lfs *);
bool	lfs_dirop_mine(struct lfs *);
int	lfs_dirop_depth_locked(struct lfs *);	// lfs_lock held
// Block and inode allocation, inode update and truncation.
struct kauth_cred;
int	lfs_balloc(struct vnode *, off_t, int, struct kauth_cred *, int, struct buf **);
int	lfs_truncate(struct vnode *, off_t, int, struct kauth_cred *);
int	lfs_valloc(struct vnode *, int, struct kauth_cred *, struct vnode **);
int	lfs_vfree(struct vnode *, ino_t, int);
void	lfs_orphan(struct lfs *, ino_t);
int	lfs_update(struct vnode *, const struct timespec *, const struct timespec *, int);
void	lfs_itimes(struct inode *, const struct timespec *, const struct timespec *,
	    const struct timespec *);
int	lfs_build_bitmap(struct lfs *);
void	lfs_order_freelist(struct lfs *);
void	lfs_free_bitmap(struct lfs *);
// The bytes of direct block lbn that are on disk, from the inode's size.
void	lfs_init_fragsizes(struct inode *);
void	lfs_callback(struct buf *);
void	lfs_imtime(struct lfs *);
// Set by the directory-operation code; flushes pending directory operations.
void	lfs_flush_dirops(struct lfs *);
// Directory-operation accounting: the vnodes a change touches are marked
// and held until the segment writer has written them; marked vnodes of
// all volumes are bounded by `lfs_max_dirop`, whose waiters sleep on
// `lfs_maxdirop_cv` (under `lfs_lock`).
extern kcondvar_t lfs_maxdirop_cv;
int	lfs_set_dirop(struct vnode *dvp, struct vnode *vp);
void	lfs_end_dirop(const char *op, struct vnode *dvp, struct vnode *vp,
	    struct vnode *vp2, struct vnode *newvp);
void	lfs_mark_vnode(struct vnode *);
int	lfs_unmark_vnode(struct vnode *);
// The segment writer's side: marks it is about to write, then releases
// them once written; a reclaimed vnode leaves the chain at once.
void	lfs_dirops_writing(struct lfs *);
void	lfs_dirops_unwritten(struct lfs *);
void	lfs_release_dirops(struct lfs *);
void	lfs_dirop_forget(struct vnode *);

// Pages of regular files: filled from and written into the buffer cache
// (ufs/lfs/lfs_pages.cc). The page daemon's page-outs queue the inode on
// `lfs_pchainhd` for the writer thread (EWOULDBLOCK).
struct vm_page;
void	lfs_gop_size(struct vnode *, off_t, off_t *, int);
int	lfs_gop_write(struct vnode *, struct vm_page **, int, int);
int	lfs_getpages(void *);
int	lfs_putpages(void *);
int	lfs_check_dirty(struct lfs *, struct vnode *, off_t start, off_t end, off_t eob,
	    int flags, bool first_only, struct vm_page **busypg);
void	lfs_wait_for_page(struct vnode *, struct vm_page *);	// interlock held
// Page-out of [start, end) (end 0: to the end) with the interlock not held.
void	lfs_putpages_range(struct vnode *, off_t start, off_t end, int flags);
// Every mapped-dirty file of the mount into its buffers.
void	lfs_flush_pages_all(struct mount *);
int	lfs_flush_pchain(struct lfs *);
void	lfs_pchain_forget(struct vnode *);

// vfs.lfs created and torn down with the type.
void	lfs_sysctl_attach(void);
void	lfs_sysctl_detach(void);

// Tunables and statistics of vfs.lfs.
constexpr int LFS_NSTATS = 16;
extern int lfs_writeindir, lfs_clean_vnhead, lfs_dostats, lfs_fs_pagetrip,
    lfs_ignore_lazy_sync;
extern int32_t lfs_stats[LFS_NSTATS];
constexpr int LFS_ST_WAIT_EXCEEDED = 9, LFS_ST_WRITE_EXCEEDED = 10, LFS_ST_FLUSH_INVOKED = 11,
    LFS_ST_CLEAN_INLOCKED = 13, LFS_ST_CLEAN_VNLOCKED = 14;

#endif
