#ifndef _SYS_VNODE_H_
#define _SYS_VNODE_H_

// The in-memory file: its record, flags and life cycle, the vnode
// operation descriptors and vectors, and the vnode-level file services.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/rwlock.h"
#include "sys/select.h"
#include "sys/uio.h"
#include "uvm/uvm_object.h"

struct mount;
struct namecache;
struct nameidata;
struct file;
struct uio;
struct buf;
struct stat;
struct lwp;
struct vmspace;
struct kauth_cred;
typedef struct kauth_cred *kauth_cred_t;

enum vtype : int {
	VNON = 0, VREG = 1, VDIR = 2, VBLK = 3, VCHR = 4, VLNK = 5, VSOCK = 6, VFIFO = 7, VBAD = 8,
};

enum vtagtype : int {
	VT_NON, VT_UFS, VT_NFS, VT_MFS, VT_MSDOSFS, VT_LFS, VT_LOFS, VT_FDESC, VT_PORTAL, VT_NULL,
	VT_UMAP, VT_KERNFS, VT_PROCFS, VT_AFS, VT_ISOFS, VT_UNION, VT_ADOSFS, VT_EXT2FS, VT_CODA,
	VT_FILECORE, VT_NTFS, VT_VFS, VT_OVERLAY, VT_SMBFS, VT_PTYFS, VT_TMPFS, VT_UDF, VT_SYSVBFS,
	VT_PUFFS, VT_HFS, VT_EFS, VT_ZFS, VT_RUMP, VT_NILFS, VT_V7FS, VT_CHFS,
};

extern const char *const vnode_types[];
extern const char *const vnode_tags[];
const char *vnode_tag_name(int);

typedef int (*vop_t)(void *);

TAILQ_HEAD(vnodelst, vnode);
LIST_HEAD(buflists, buf);
LIST_HEAD(nchlist, namecache);

constexpr off_t VSIZENOTSET = -1;

struct vnode {
	kmutex_t *v_interlock;		// guards v_iflag, the lists' links and the last release
	volatile u_int v_usecount;	// use count; VC_XLOCK while the cleaner owns it
	kcondvar_t v_cv;		// "vnode": v_iflag changes, v_numoutput reaching 0
	off_t	v_size;
	off_t	v_writesize;
	int	v_iflag;		// under v_interlock
	int	v_vflag;
	int	v_uflag;
	int	v_numoutput;
	int	v_writecount;		// opens for writing, under v_interlock
	int	v_holdcnt;		// under v_interlock
	int	v_synclist_slot;
	struct mount *v_mount;
	vop_t	*v_op;
	TAILQ_ENTRY(vnode) v_freelist;	// free, hold or deferred-release list
	struct vnodelst *v_freelisthd;	// which of the first two, null otherwise
	TAILQ_ENTRY(vnode) v_mntvnodes;	// under mntvnode_lock
	struct nchlist v_dnclist;	// name-cache entries in this directory
	struct nchlist v_nclist;	// name-cache entries naming this vnode
	union {
		struct mount *vu_mountedhere;
		void	*vu_socket;
		void	*vu_specnode;
		void	*vu_fifoinfo;
		void	*vu_ractx;
	} v_un;
	enum vtype v_type;
	enum vtagtype v_tag;
	krwlock_t v_lock;		// the vnode lock of file systems without their own
	void	*v_data;		// the file system's node
	struct klist v_klist;		// kqueue notes; under v_interlock
	struct buflists v_cleanblkhd;	// clean buffers; bufcache_lock and v_interlock
	struct buflists v_dirtyblkhd;	// delayed writes, newest first
	TAILQ_ENTRY(vnode) v_synclist;	// the syncer's worklist; syncer_data_lock
	// The file's pages; its lock is v_interlock (set up by the vnode
	// pager, when the image has it).
	struct uvm_object v_uobj;
};
#define v_mountedhere	v_un.vu_mountedhere
#define v_specnode	v_un.vu_specnode
#define v_ractx		v_un.vu_ractx

// v_vflag
constexpr int VV_ROOT = 0x1, VV_SYSTEM = 0x2, VV_ISTTY = 0x4, VV_MAPPED = 0x8,
    VV_MPSAFE = 0x10, VV_LOCKSWORK = 0x20;
// v_iflag
constexpr int VI_TEXT = 0x100, VI_EXECMAP = 0x200, VI_WRMAP = 0x400, VI_WRMAPDIRTY = 0x800,
    VI_XLOCK = 0x1000, VI_ONWORKLST = 0x4000, VI_MARKER = 0x8000, VI_LAYER = 0x20000,
    VI_LOCKSHARE = 0x40000, VI_CLEAN = 0x80000, VI_INACTPEND = 0x100000,
    VI_INACTREDO = 0x200000, VI_INACTNOW = 0x800000;
// v_uflag
constexpr int VU_DIROP = 0x1000000;
// The print names of the three flag words together, for snprintb.
extern const char vnode_flagbits[];

constexpr u_int VC_XLOCK = 0x80000000u, VC_MASK = 0x7fffffffu;

// Lock requests.
constexpr int LK_SHARED = 1, LK_EXCLUSIVE = 2, LK_NOWAIT = 0x10, LK_RETRY = 0x20000;

// vclean
constexpr int CLEAN_CLOSE = 8;
// vflush
constexpr int SKIPSYSTEM = 1, FORCECLOSE = 2, WRITECLOSE = 4;

// I/O flags of VOP_READ and VOP_WRITE.
constexpr int IO_ADV_MASK = 0x3, IO_UNIT = 0x10, IO_APPEND = 0x20, IO_NODELOCKED = 0x80,
    IO_NDELAY = 0x100, IO_DSYNC = 0x200, IO_SYNC = 0x240, IO_ALTSEMANTICS = 0x400,
    IO_DIRECT = 0x2000;

// VOP_ACCESS modes.
constexpr int VEXEC = 1, VWRITE = 2, VREAD = 4;

// A file's attributes as the VFS and the file systems exchange them.
struct vattr {
	enum vtype va_type;
	mode_t	va_mode;
	nlink_t	va_nlink;
	uid_t	va_uid;
	gid_t	va_gid;
	dev_t	va_fsid;
	ino_t	va_fileid;
	uint64_t va_size;
	long	va_blocksize;
	struct timespec va_atime;
	struct timespec va_mtime;
	struct timespec va_ctime;
	struct timespec va_birthtime;
	u_long	va_gen;
	u_long	va_flags;
	dev_t	va_rdev;
	uint64_t va_bytes;
	uint64_t va_filerev;
	u_int	va_vaflags;
};
constexpr long VNOVAL = -1;
constexpr u_int VA_EXCLUSIVE = 2;
void	vattr_null(struct vattr *);

// One vnode operation.
struct vnodeop_desc {
	int	vdesc_offset;
	const char *vdesc_name;
	int	vdesc_flags;
	const int *vdesc_vp_offsets;
	int	vdesc_vpp_offset;
	int	vdesc_cred_offset;
	int	vdesc_componentname_offset;
};
constexpr int VDESC_VP0_WILLRELE = 0x1, VDESC_VP0_WILLUNLOCK = 0x100;

struct vnodeopv_entry_desc {
	const struct vnodeop_desc *opve_op;
	vop_t	opve_impl;
};

struct vnodeopv_desc {
	vop_t	**opv_desc_vector_p;
	const struct vnodeopv_entry_desc *opv_desc_ops;
};

extern const struct vnodeop_desc *const vfs_op_descs[];
void	vfs_opv_init(const struct vnodeopv_desc *const *);
void	vfs_opv_free(const struct vnodeopv_desc *const *);
int	vn_default_error(void *);
void	vfsinit(void);

extern vop_t *dead_vnodeop_p;
extern const struct vnodeopv_desc dead_vnodeopv_opv_desc;

// A vnode on the dead layer's vector has no file-system node, and its
// mount, if it still has one, no longer knows it: what would ask the file
// system about it by its mount answers ENOENT instead.
static inline int
vnode_dead_check(const struct vnode *vp)
{
	return vp->v_op == dead_vnodeop_p ? ENOENT : 0;
}

// Life cycle.
extern u_int numvnodes;
extern int desiredvnodes;
extern kmutex_t vnode_free_list_lock;	// after the vnode lock and interlock
int	getnewvnode(enum vtagtype, struct mount *, vop_t *, kmutex_t *, struct vnode **);
void	ungetnewvnode(struct vnode *);
struct vnode *vnalloc(struct mount *);
void	vnfree(struct vnode *);
void	vref(struct vnode *);
int	vget(struct vnode *, int);
bool	vtryget(struct vnode *);
bool	vtryrele(struct vnode *);
void	vrele(struct vnode *);
void	vrele_async(struct vnode *);
void	vrelel(struct vnode *, int);
void	vput(struct vnode *);
void	vholdl(struct vnode *);
void	holdrelel(struct vnode *);
void	vwait(struct vnode *, int);
void	vclean(struct vnode *, int);
void	vgone(struct vnode *);
void	vrevoke(struct vnode *);
bool	vrecycle(struct vnode *, kmutex_t *);
int	vfs_drainvnodes(u_int);
void	vrele_flush(void);
[[noreturn]] void vnpanic(struct vnode *, const char *, ...) __printflike(2, 3);
void	vfs_vnode_sysinit(void);
int	vfs_setmaxvnodes(u_int);
extern struct lwp *vrele_lwp;

// The vnodes of one device, for vrevoke: a device vnode's number, and the
// vnode after `after` (null: the first) on that number's chain. The
// special-file layer installs its hash chain here; without it a device
// vnode is its only alias.
struct vnode_aliases {
	dev_t	(*va_rdev)(struct vnode *);
	struct vnode *(*va_next)(dev_t, struct vnode *after);
};
extern const struct vnode_aliases *vnode_aliases;

// Gives a new vnode its memory object (the vnode pager's).
void	uvm_vnode_init(struct vnode *);
// Gives a regular file its read-ahead context (interlock held).
void	vn_ra_allocctx(struct vnode *);

// Vnode file services.
extern const struct fileops vnops;
int	vn_open(struct nameidata *, int, int);
int	vn_openchk(struct vnode *, kauth_cred_t, int);
int	vn_writechk(struct vnode *);
int	vn_close(struct vnode *, int, kauth_cred_t);
int	vn_rdwr(enum uio_rw, struct vnode *, void *, int, off_t, enum uio_seg, int, kauth_cred_t,
	    size_t *, struct lwp *);
int	vn_stat(struct vnode *, struct stat *);
int	vn_lock(struct vnode *, int);
int	vn_marktext(struct vnode *);
void	vn_markexec(struct vnode *);
int	enforce_rlimit_fsize(struct vnode *, struct uio *, int);
int	vn_readdir(struct file *, char *, int, u_int, int *, struct lwp *, off_t **, int *);
extern int (*vn_union_readdir_hook)(struct vnode **, struct file *, struct lwp *);

// The vnode lock of file systems without a lock of their own (v_lock).
int	vlock_generic(struct vnode *, int);
int	vunlock_generic(struct vnode *);
int	vislocked_generic(struct vnode *);

// Vnodes for device numbers and small services of every file system
// (kern/vfs_subr_buf.cc).
int	getdevvp(dev_t, struct vnode **, enum vtype);
int	bdevvp(dev_t, struct vnode **);
int	cdevvp(dev_t, struct vnode **);
bool	vfinddev(dev_t, enum vtype, struct vnode **);
void	vdevgone(int, int, int, enum vtype);
uint8_t	vtype2dt(enum vtype);
extern const enum vtype iftovt_tab[16];
extern const int vttoif_tab[9];
struct statvfs;
void	copy_statvfs_info(struct statvfs *, const struct mount *);

// Posts a vnode event (NOTE_* hint) to the vnode's kqueue notes. The
// filters run with the interlock held, as they expect for a non-zero hint.
inline void
VN_KNOTE(struct vnode *vp, long hint)
{
	mutex_enter(vp->v_interlock);
	if (!SLIST_EMPTY(&vp->v_klist))
		knote(&vp->v_klist, hint);
	mutex_exit(vp->v_interlock);
}

#include "sys/vnode_if.h"

#endif
