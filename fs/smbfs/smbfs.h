// The SMB file system: one share of a server, opened beforehand through
// /dev/nsmb, presented as a tree of vnodes.
#ifndef _FS_SMBFS_SMBFS_H_
#define _FS_SMBFS_SMBFS_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "miscfs/genfs/genfs_node.h"

struct vnode;
struct mount;
struct vattr;
struct uio;
struct smb_share;
struct smb_vc;
struct smb_cred;
struct statvfs;
struct componentname;

constexpr int SMBFS_VERSION = 101013;
constexpr int SMBFS_MAXPATHCOMP = 256;
// In seconds of time_uptime. smbfs_attr_cachelookup and the event thread both test against it, so
// they agree on when attributes are stale.
constexpr int SMBFS_ATTRTIMO = 5;
// Directories get this fixed size, whatever the server reports, so a directory's size says nothing
// about its contents.
constexpr int SMBFS_DIRSIZE = 16384;

// Mount option bits.
constexpr int SMBFS_MOUNT_NO_LONG = 0x10;

struct smbfs_args {
	int32_t	version;
	int32_t	dev_fd;
	int32_t	flags;
	uint32_t uid;
	uint32_t gid;
	uint32_t file_mode;
	uint32_t dir_mode;
	int32_t	caseopt;
};
// Eight members of four bytes each make 32, without padding. Adding or widening a member changes
// the layout mount arguments arrive in and stops the build here.
static_assert(sizeof(struct smbfs_args) == 32);
// Five four-byte members come before file_mode: 5 * 4 = 20.
static_assert(__builtin_offsetof(struct smbfs_args, file_mode) == 20);

struct smbnode;

// One per mount, reached through mnt_data. The table of nodes hangs off it: sm_hash points to the
// buckets, each a chain through n_hnext, and sm_hashlock guards both.
struct smbmount {
	struct smbfs_args sm_args;
	struct mount *sm_mp;
	// Cleared by smbfs_reclaim when the root's node goes, so it must be tested for null before
	// use.
	struct smbnode *sm_root;
	struct smb_share *sm_share;
	int	sm_caseopt;
	kmutex_t sm_hashlock;
	struct smbnode **sm_hash;
	// The number of buckets less one. The number is a power of two, so masking a hash with this
	// gives a valid index.
	u_long	sm_hashmask;
	// Set by smbfs_reclaim after it has dropped a reference on a parent directory.
	bool	sm_didrele;
};

// n_flag
enum : int {
	// Held by one thread at a time in smbfs_vinvalbuf. Others set NFLUSHWANT and sleep on n_flag
	// until the holder wakes them.
	NFLUSHINPROG = 0x1,
	NFLUSHWANT = 0x2,
	// Cleared only after an invalidation without error; until then the sync walk takes the node
	// for dirty.
	NMODIFIED = 0x4,
	// The node holds a reference on n_parent, which smbfs_reclaim must drop. Clear for children of
	// the root and for the root itself.
	NREFPARENT = 0x10,
	// n_fid is a valid handle on the server. Without this bit smbfs_doio fails regular file reads
	// and all writes with EIO.
	NOPEN = 0x2000,
	// The server has replaced the entry by one of the other kind; smbfs_nget sets it before
	// revoking the vnode.
	NGONE = 0x4000,
};

// DOS attributes.
enum : uint32_t {
	SMB_FA_RDONLY = 0x01,
	SMB_FA_HIDDEN = 0x02,
	SMB_FA_SYSTEM = 0x04,
	SMB_FA_DIR = 0x10,
	SMB_FA_ARCHIVE = 0x20,
};

struct smbfs_fctx;

// One per vnode, allocated zeroed by smbfs_nget and freed by smbfs_reclaim. A parent vnode and a
// name together identify it in the mount's table.
struct smbnode {
	struct genfs_node n_gnode;	// first: the paging layer's part
	int	n_flag;
	// Null for the root. It is a counted reference only when NREFPARENT is set.
	struct vnode *n_parent;
	struct vnode *n_vnode;
	struct smbmount *n_mount;
	// The time_uptime at which the attributes were entered, or 0 for none. Entered at 100, they
	// serve until 105 and are stale at 106.
	time_t	n_attrage;
	time_t	n_ctime;
	time_t	n_nctime;
	struct timespec n_mtime;
	uint64_t n_size;
	// Zero if the server gave none; smbfs_attr_cachelookup then reports file number 2.
	uint64_t n_ino;
	uint32_t n_dosattr;
	uint16_t n_fid;
	int	n_rwstate;
	// Eight bits, so a name can be at most 255 bytes long.
	uint8_t	n_nmlen;
	char	*n_name;
	struct smbfs_fctx *n_dirseq;
	int	n_dirofs;
	// Locks known on this machine. smbfs_advlock settles a request here first and only then asks
	// the server.
	struct lockf *n_lockf;
	time_t	n_pgmtime;		// the server's modification second the cached pages show
	volatile u_int n_pagein;	// page-ins under way through the read routine
	struct smbnode *n_hnext;
};

struct smbfattr {
	uint32_t fa_attr;
	uint64_t fa_size;
	struct timespec fa_atime;
	struct timespec fa_ctime;
	struct timespec fa_mtime;
	uint64_t fa_ino;
};

// Null once smbfs_reclaim has run, so code that walks vnodes it does not hold must check, as the
// sync walk does.
#define VTOSMB(vp)	((struct smbnode *)(vp)->v_data)
#define VFSTOSMBFS(mp)	((struct smbmount *)(mp)->mnt_data)
#define SSTOCP_S(ssp)	(&(ssp)->obj)

// Search context flags.
enum : int {
	SMBFS_RDD_FINDFIRST = 0x1,
	SMBFS_RDD_EOF = 0x2,
	SMBFS_RDD_FINDSINGLE = 0x4,
	SMBFS_RDD_USESEARCH = 0x8,
	SMBFS_RDD_NOCLOSE = 0x10,
	SMBFS_RDD_GOTRNAME = 0x1000,
};

struct smb_t2rq;
struct smb_rq;

struct smbfs_fctx {
	int	f_flags;
	struct smbfattr f_attr;
	char	*f_name;
	int	f_nmlen;
	int	f_namesz;
	int	f_limit;
	int	f_left;
	uint16_t f_attrmask;
	const char *f_wildcard;
	int	f_wclen;
	struct smbnode *f_dnp;
	struct smb_cred *f_scred;
	struct smb_share *f_ssp;
	uint8_t	*f_buf;		// the last reply's entries
	int	f_buflen;
	int	f_ecnt;
	int	f_eofs;
	uint16_t f_Sid;
	uint8_t	f_skey[21];		// the core search's resume key
	uint16_t f_infolevel;
	char	*f_rname;
	int	f_rnamelen;
	int	f_rnameofs;
};

// Nodes and the attribute cache.
int	smbfs_nget(struct mount *, struct vnode *, const char *, int, struct smbfattr *,
	    struct vnode **);
uint32_t smbfs_hash(const char *, int);
int	smbfs_attr_cacheenter(struct vnode *, struct smbfattr *);
int	smbfs_attr_cachelookup(struct vnode *, struct vattr *);
// Zero counts as expired at once, so the next smbfs_attr_cachelookup fails with ENOENT.
inline void smbfs_attr_cacheremove(struct smbnode *np) { np->n_attrage = 0; }
void	smbfs_setsize(struct vnode *, uint64_t);
int	smbfs_reclaim(void *);
void	smbfs_hashinit(struct smbmount *);
void	smbfs_hashdone(struct smbmount *);

// Time conversion.
uint32_t smb_time_local2server(const struct timespec *, int);
void	smb_time_server2local(uint32_t, int, struct timespec *);
void	smb_time_NT2local(int64_t, int, struct timespec *);
void	smb_time_local2NT(const struct timespec *, int, int64_t *);
void	smb_time_unix2dos(const struct timespec *, int, uint16_t *, uint16_t *, uint8_t *);
void	smb_dos2unixtime(u_int, u_int, u_int, int, struct timespec *);

// Server operations.
int	smbfs_fname_tolocal(struct smb_vc *, char *, int *, int);
int	smbfs_fullpath(struct mbchain *, struct smb_vc *, struct smbnode *, const char *, int);
int	smbfs_smb_lookup(struct smbnode *, const char *, int, struct smbfattr *,
	    struct smb_cred *);
int	smbfs_findopen(struct smbnode *, const char *, int, int, struct smb_cred *,
	    struct smbfs_fctx **);
int	smbfs_findnext(struct smbfs_fctx *, int, struct smb_cred *);
int	smbfs_findclose(struct smbfs_fctx *, struct smb_cred *);
int	smbfs_smb_open(struct smbnode *, int, struct smb_cred *);
int	smbfs_smb_close(struct smb_share *, uint16_t, const struct timespec *, struct smb_cred *);
int	smbfs_smb_create(struct smbnode *, const char *, int, struct smb_cred *);
int	smbfs_smb_delete(struct smbnode *, struct smb_cred *);
int	smbfs_smb_rename(struct smbnode *, struct smbnode *, const char *, int,
	    struct smb_cred *);
int	smbfs_smb_mkdir(struct smbnode *, const char *, int, struct smb_cred *);
int	smbfs_smb_rmdir(struct smbnode *, struct smb_cred *);
int	smbfs_smb_setfsize(struct smbnode *, uint64_t, struct smb_cred *);
int	smbfs_smb_setpattr(struct smbnode *, uint32_t, const struct timespec *,
	    struct smb_cred *);
int	smbfs_smb_setftime(struct smbnode *, const struct timespec *, const struct timespec *,
	    struct smb_cred *);
int	smbfs_smb_setptime2(struct smbnode *, const struct timespec *, const struct timespec *,
	    uint32_t, struct smb_cred *);
int	smbfs_smb_setpattrNT(struct smbnode *, uint32_t, const struct timespec *,
	    const struct timespec *, struct smb_cred *);
int	smbfs_smb_setfattrNT(struct smbnode *, uint32_t, const struct timespec *,
	    const struct timespec *, struct smb_cred *);
int	smbfs_smb_statvfs(struct smb_share *, struct statvfs *, struct smb_cred *);
enum : int { SMB_LOCK_EXCL = 0, SMB_LOCK_SHARED = 1, SMB_LOCK_RELEASE = 2 };
// The two offsets are the first and last byte, both included. smbfs_advlock turns start 10 and
// length 5 into 10 and 14, and length 0 into an end of -1, meaning no upper bound.
int	smbfs_smb_lock(struct smbnode *, int, uint16_t, off_t, off_t, struct smb_cred *);
int	smbfs_smb_ntcreatex(struct smbnode *, struct smb_cred *);
int	smbfs_smb_nt_dirnotify_setup(struct smbnode *, struct smb_rq **, struct smb_cred *,
	    void (*)(void *), void *);
int	smbfs_smb_nt_dirnotify_fetch(struct smb_rq *, int *);
int	smbfs_smb_ntcancel(struct smb_share *, uint16_t, struct smb_cred *);

// Reading, writing, listing.
int	smbfs_readvnode(struct vnode *, struct uio *, kauth_cred_t);
int	smbfs_writevnode(struct vnode *, struct uio *, kauth_cred_t, int);
struct buf;
// Finishes the buffer itself with biodone, on failure too, so the caller must not complete it
// again.
int	smbfs_doio(struct buf *, kauth_cred_t, struct lwp *);
int	smbfs_vinvalbuf(struct vnode *, int, kauth_cred_t, struct lwp *, bool);

// Change notification.
int	smbfs_kqfilter(void *);
void	smbfs_kq_init(void);
void	smbfs_kq_done(void);

// Buffers, pages, locks, the sync walk.
int	smbfs_strategy(void *);
int	smbfs_getpages(void *);
int	smbfs_advlock(void *);
int	smbfs_sync(struct mount *, int, kauth_cred_t);

extern vop_t *smbfs_vnodeop_p;
int	smbfs_modcmd(int, void *);
extern const struct vnodeopv_desc smbfs_vnodeop_opv_desc;

#endif
