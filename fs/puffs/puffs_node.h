#pragma once
// The kernel's node for each server cookie: the cookie hash, the cookies
// being made into nodes, reference counts and locally pending changes.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/select.h"
#include "fs/puffs/puffs_msgif.h"
#include "miscfs/genfs/genfs_node.h"

struct vnode;
struct lockf;
struct pool;
struct pool_cache;

struct puffs_pnode {
	// Leads the node: the page cache reaches it through v_data.
	struct genfs_node pn_gnode;
	kmutex_t pn_mtx;
	int	pn_refcount;
	int	pn_lookupcount;
	uint32_t pn_cookie;
	struct vnode *pn_vp;
	int	pn_stat;
	uint16_t pn_revents;
	struct timespec pn_mc_atime, pn_mc_ctime, pn_mc_mtime;
	uint64_t pn_mc_size;
	uint64_t pn_serversize;
	kmutex_t pn_sizemtx;
	uint32_t pn_cn_timeout, pn_cn_grace, pn_va_timeout;
	// The server's attributes, valid until pn_va_timeout (time-to-live
	// mounts); from the attribute pool, made at the first caching.
	struct vattr *pn_vacache;
	bool	pn_vavalid;
	struct selinfo pn_sel;		// pollers waiting for the server's answer
	struct lockf *pn_lockf;
	// The directory it was last found in, referenced (parent-keeping
	// mounts); pn_mtx.
	struct vnode *pn_parent;
	LIST_ENTRY(puffs_pnode) pn_hashent;
};

enum : int {
	PN_NOREFS = 0x001, PN_DYING = 0x002, PN_FAFSYNC = 0x004, PN_DOINACT = 0x008,
	PN_LOCAL_ATIME = 0x010, PN_LOCAL_CTIME = 0x020, PN_LOCAL_MTIME = 0x040,
	PN_LOCAL_SIZE = 0x080, PN_EXPIRE_QUEUED = 0x100,
};
enum : int { PN_UPD_ATIME = 1, PN_UPD_CTIME = 2, PN_UPD_MTIME = 4, PN_UPD_SIZE = 8 };
inline constexpr int PUFFS_NOSUCHCOOKIE = -1;

// The node, attribute and park pools, made when the file system type is
// attached and gone when it is detached.
void	puffs_pools_init(void);
void	puffs_pools_fini(void);
extern struct pool puffs_pnpool, puffs_vapool;
extern struct pool_cache *puffs_parkpc;

int	puffs_nodehash_init(struct puffs_mount *, int);
void	puffs_nodehash_fini(struct puffs_mount *);
struct puffs_node_hashlist *puffs_cookie2hashlist(struct puffs_mount *, uint32_t);
struct puffs_pnode *puffs_cookie2pnode(struct puffs_mount *, uint32_t);
int	puffs_newcookie_claim(struct puffs_mount *, uint32_t);
void	puffs_newcookie_drop(struct puffs_mount *, uint32_t);
struct puffs_pnode *puffs_pnode_make(struct puffs_mount *, uint32_t, uint64_t);
void	puffs_pnode_unhash(struct puffs_mount *, struct puffs_pnode *);
void	puffs_referencenode(struct puffs_pnode *);
void	puffs_releasenode(struct puffs_pnode *);
void	puffs_updatenode(struct puffs_pnode *, int, uint64_t);
