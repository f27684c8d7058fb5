/*
 * Holds the state that operations on a mount share with the code that talks to its server. An
 * operation's message travels as a park, linked on one mount queue while it heads for the server
 * and on the other while a reply is due. Work the server asks for is queued apart from these, as
 * puffs_sopreq entries. The mount also carries the cookie hash and the list of claimed cookies,
 * which the node code searches and changes under pmp_lock.
 */
#pragma once
// The kernel half of the puffs transport: request parks, the two queues
// (to the server, awaiting its reply), reply matching and server requests.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "fs/puffs/puffs_msg.h"

struct mount;
struct puffs_mount;
struct lwp;
struct vnode;

typedef void (*parkdone_fn)(struct puffs_mount *, struct puffs_req *, void *);

struct puffs_msgpark {
	struct puffs_req *park_preq;
	size_t	park_copylen;
	size_t	park_maxlen;
	struct puffs_req *park_creq;
	size_t	park_creqlen;
	parkdone_fn park_done;
	void	*park_donearg;
	int	park_flags;
	int	park_refcount;
	kcondvar_t park_cv;
	kmutex_t park_mtx;
	// One link serves both mount queues, so a park has to leave the first before it can join the
	// second.
	TAILQ_ENTRY(puffs_msgpark) park_entries;
};

enum : int {
	PARKFLAG_WAITERGONE = 0x01, PARKFLAG_DONE = 0x02, PARKFLAG_ONQUEUE1 = 0x04,
	PARKFLAG_ONQUEUE2 = 0x08, PARKFLAG_CALL = 0x10, PARKFLAG_WANTREPLY = 0x20,
	PARKFLAG_HASERROR = 0x40,
};

// Mount states are plain values, not bits: PUFFSTAT_DYING is 3, which equals the other two
// combined, so compare them whole.
enum : int { PUFFSTAT_MOUNTING = 1, PUFFSTAT_RUNNING = 2, PUFFSTAT_DYING = 3 };
enum : int {
	PUFFS_SOPREQ_QUIT, PUFFS_SOPREQ_FLUSHOP, PUFFS_SOPREQ_UMOUNT, PUFFS_SOPREQ_EXPIRE,
};

struct puffs_sopreq {
	// The two members share storage, so only the one that was filled in may be read.
	union {
		struct puffs_req preq;
		struct puffs_flush pf;
	} psopr_u;
	int	psopr_sopreq;
	uint32_t psopr_at;
	TAILQ_ENTRY(puffs_sopreq) psopr_entries;
};

struct puffs_pnode;
// A cookie claimed for a node that is not hashed yet. puffs_newcookie_claim adds the entry;
// puffs_newcookie_drop or puffs_nodehash_fini frees it.
struct puffs_newcookie {
	uint32_t pnc_cookie;
	LIST_ENTRY(puffs_newcookie) pnc_entries;
};

TAILQ_HEAD(puffs_wq, puffs_msgpark);
LIST_HEAD(puffs_node_hashlist, puffs_pnode);
LIST_HEAD(puffs_newcookies, puffs_newcookie);
TAILQ_HEAD(puffs_sopq, puffs_sopreq);

struct puffs_mount {
	kmutex_t pmp_lock;
	struct puffs_mntargs *pmp_args;
	struct puffs_wq pmp_msg_touser;
	int	pmp_msg_touser_count;
	kcondvar_t pmp_msg_waiter_cv;
	size_t	pmp_msg_maxsize;
	struct puffs_wq pmp_msg_replywait;
	struct mount *pmp_mp;
	struct putter_instance *pmp_pi;
	unsigned pmp_refcount;
	kcondvar_t pmp_refcount_cv;
	bool	pmp_unmounting;
	kcondvar_t pmp_unmounting_cv;
	int	pmp_status;
	uint64_t pmp_nextmsgid;
	kmutex_t pmp_sopmtx;
	kcondvar_t pmp_sopcv;
	int	pmp_sopthrcount;
	struct puffs_sopq pmp_sopfastreqs;
	struct puffs_sopq pmp_sopnodereqs;
	bool	pmp_docompat;
	struct puffs_node_hashlist *pmp_pnodehash;
	// Serves as the modulus of the cookie hash and gives the size handed to kmem_free, so it must
	// not change while the array exists.
	int	pmp_npnodehash;
	struct puffs_newcookies pmp_newcookie;
	// Compared separately when a cookie is claimed, so a new node cannot take the root's cookie
	// even if the hash has no entry for it.
	uint32_t pmp_root_cookie;
	struct vnode *pmp_root;
	kmutex_t pmp_getvnode_mtx;	// one maker of a cookie's vnode at a time
	struct lwp *pmp_sopthr;
};

extern const struct putter_ops puffs_putter;

int	puffs_msgmem_alloc(size_t, struct puffs_msgpark **, void **, bool);
void	puffs_msgmem_release(struct puffs_msgpark *);
void	puffs_msg_setfaf(struct puffs_msgpark *);
void	puffs_msg_setdelta(struct puffs_msgpark *, size_t);
void	puffs_msg_setinfo(struct puffs_msgpark *, int, int, uint32_t);
void	puffs_msg_setcall(struct puffs_msgpark *, parkdone_fn, void *);
void	puffs_msg_enqueue(struct puffs_mount *, struct puffs_msgpark *);
int	puffs_msg_wait(struct puffs_mount *, struct puffs_msgpark *);
void	puffs_msg_sendresp(struct puffs_mount *, const struct puffs_req *, int);
void	puffs_userdead(struct puffs_mount *);
// Ticks the operations thread sleeps between looks at its expiry queue.
extern int puffs_sopreq_expire_timeout;

// Set from the debugger: > 0 lets parkqdump print, > 1 has the message
// code ask it for every element of the queues.
extern int puffsdebug;
void	parkqdump(struct puffs_wq *, int);
bool	puffs_expire_node(struct puffs_mount *, struct puffs_pnode *);
int	puffs_checkerr(struct puffs_mount *, int, const char *, uint32_t);
void	puffs_senderr(struct puffs_mount *, int, int, const char *, uint32_t);
void	puffs_mp_reference(struct puffs_mount *);
void	puffs_mp_release(struct puffs_mount *);
void	puffs_mount_msginit(struct puffs_mount *);
void	puffs_mount_msgfini(struct puffs_mount *);

int	puffs_msgif_getout(void *, size_t, int, uint8_t **, size_t *, void **);
void	puffs_msgif_releaseout(void *, void *, int);
int	puffs_msgif_waitcount(void *);
int	puffs_msgif_dispatch(void *, struct putter_hdr *);
int	puffs_msgif_close(void *);
