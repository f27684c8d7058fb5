// The NFS client's vnode data and its attribute cache.
#ifndef _NFS_NFSNODE_H_
#define _NFS_NFSNODE_H_

#include "sys/types.h"
#include "sys/time.h"
#include "sys/rbtree.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/kauth.h"
#include "sys/workqueue.h"
#include "miscfs/genfs/genfs_node.h"

struct vnode;
struct vattr;
struct nfsmount;

// One known offset of a directory: the block that holds it and the
// record's place in that block, and under translation its 32-bit cookie.
struct nfsdircache {
	off_t	dc_offset;
	off_t	dc_blkcookie;
	LIST_ENTRY(nfsdircache) dc_hash;
	TAILQ_ENTRY(nfsdircache) dc_chain;
	uint32_t dc_xlatecookie;
	int	dc_entnum;
	int	dc_refcnt;
	int	dc_state;
};
LIST_HEAD(nfsdirhashhead, nfsdircache);
TAILQ_HEAD(nfsdirchainhead, nfsdircache);

enum : int { DC_STALE = 0x1 };
enum : int { DCINVAL_FORCE = 0x1, DCINVAL_KEEPEOF = 0x2 };
constexpr int NFSDIR_BLOCKSIZE = 8192;
// A symbolic link's one block.
constexpr int NFSLINK_BUFSIZE = 1024;
constexpr int NFSDIR_FRAGSIZE = 512;
constexpr int NFS_DIRHASHSIZE = 64;
constexpr int NFS_MAXDIRCACHE = 585;

// A file removed while open: renamed to s_name in s_dvp (referenced)
// until its node goes inactive, then removed with s_cred.
struct nfs_silly {
	struct work s_work;	// first: the record is the queued item
	kauth_cred_t s_cred;
	struct vnode *s_dvp;
	int	s_namlen;
	char	s_name[20];
};

struct nfsnode {
	struct genfs_node n_gnode;
	uint64_t n_size;
	// Regular files: the commit ranges; directories: the end and the
	// directory cache (kept by the I/O and directory code).
	uint64_t n_committedlo, n_committedhi, n_tocommitlo, n_tocommithi;
	kmutex_t n_commitmtx;
	int	n_commitflags;
	int	n_writeerror;
	uint64_t n_direof;
	uint8_t	n_dirverf[8];
	struct nfsdirhashhead *n_dirhash;
	struct nfsdirchainhead n_dirlist;
	int	n_dircount;
	uint32_t *n_dirgens;
	struct timespec n_ncstamp;
	struct timespec n_localmtime, n_localatime;
	struct nfs_silly *n_silly;
	struct rb_node n_treelink;
	uint8_t	*n_handle;
	struct vattr *n_attrs;
	struct vnode *n_vp;
	void	*n_advlocks;
	int64_t	n_attrstamp;
	struct timespec n_lastmtime;
	int64_t	n_ncctime;
	int16_t	n_handlelen;
	uint16_t n_flags;
	uint8_t	n_handlebuf[64];
	int64_t	n_acstamp;
	uid_t	n_acuid;
	int	n_acmode;
	int	n_acerror;
	kauth_cred_t n_readcred;
	kauth_cred_t n_writecred;
};

enum : uint16_t {
	NFSN_FLUSHWANT = 0x0001,
	NFSN_FLUSHING = 0x0002,
	NFSN_MODIFIED = 0x0004,
	NFSN_WRITEERR = 0x0008,
	NFSN_ACCESSED = 0x0100,
	NFSN_UPDATED = 0x0200,
	NFSN_CHANGED = 0x0400,
	NFSN_TRUNCDELAYED = 0x1000,
	NFSN_REMOVED = 0x2000,
	NFSN_CALLERCRED = 0x4000,
	NFSN_EOFVALID = 0x8000,
};

// n_commitflags
enum : int {
	NFS_COMMIT_PUSH_VALID = 0x1,
	NFS_COMMIT_DONE_VALID = 0x2,
};

// A page written unstably whose next clean needs only a COMMIT.
constexpr uint16_t PG_NEEDCOMMIT = 0x1000;	// the pager's own bit

#define VTONFS(vp) ((struct nfsnode *)(vp)->v_data)
#define NFSTOV(np) ((np)->n_vp)
// The directory cache's entries are guarded by the node's interlock.
#define _NFSDC_MTX(np) (NFSTOV(np)->v_interlock)

#endif
