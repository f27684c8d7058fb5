// The NFS client's internal interfaces between its files.
#ifndef _NFS_NFS_VAR_H_
#define _NFS_NFS_VAR_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/kauth.h"

struct mbuf;
struct socket;
struct lwp;
struct vnode;
struct vattr;
struct mount;
struct nfsmount;
struct nfsnode;
struct nfs_args;
struct sockaddr;
struct sockaddr_in;
struct nfs_diskless;
struct statvfs;
struct nfs_silly;

// One outstanding client call.
struct nfsreq {
	TAILQ_ENTRY(nfsreq) r_chain;
	struct mbuf *r_mreq;
	struct mbuf *r_mrep;
	struct mbuf *r_md;
	char	*r_dpos;
	struct nfsmount *r_nmp;
	uint32_t r_xid;
	int	r_flags;
	int	r_retry;
	int	r_rexmit;
	int	r_procnum;
	int	r_rtt;
	struct lwp *r_lwp;
};
TAILQ_HEAD(nfsreqhead, nfsreq);
extern struct nfsreqhead nfs_reqq;

enum : int {
	R_TIMING = 0x01,
	R_SENT = 0x02,
	R_SOFTTERM = 0x04,
	R_TPRINTFMSG = 0x20,
	R_MUSTRESEND = 0x40,
	R_REXMITTED = 0x100,
};

constexpr int NFS_MAXTIMEO_S = 60;
constexpr int NFS_CWNDSCALE = 256;
constexpr int NFS_MAXCWND = 256 * 32;
constexpr int NFS_MAXRCVLEN = 65940;
extern const int nfs_backoff[8];

// Transport (client calls, sockets, timer).
int	nfs_request(struct nfsnode *, struct mbuf *, int, struct lwp *, kauth_cred_t,
	    struct mbuf **, struct mbuf **, char **, int *);
int	nfs_request_mount(struct nfsmount *, struct nfsnode *, struct mbuf *, int, struct lwp *,
	    kauth_cred_t, struct mbuf **, struct mbuf **, char **, int *);
int	nfs_send(struct socket *, struct mbuf *, struct mbuf *, struct nfsreq *, struct lwp *);
int	nfs_connect(struct nfsmount *, struct nfsreq *, struct lwp *);
int	nfs_reconnect(struct nfsreq *);
void	nfs_disconnect(struct nfsmount *);
void	nfs_safedisconnect(struct nfsmount *);
int	nfs_sndlock(struct nfsmount *, struct nfsreq *);
void	nfs_sndunlock(struct nfsmount *);
int	nfs_rcvlock(struct nfsmount *, struct nfsreq *);
void	nfs_rcvunlock(struct nfsmount *);
int	nfs_sigintr(struct nfsmount *, struct nfsreq *, struct lwp *);
void	nfs_msg(struct lwp *, const char *, const char *);
void	nfs_timer_init(void);
void	nfs_timer_fini(void);
void	nfs_timer_start(void);
// The server's periodic routine (true: it needs another tick).
void	nfs_timer_srvinit(bool (*)(void));
void	nfs_timer_srvfini(void);
// Round-trip traces are written while this is set.
extern int nfsrtton;
void	nfs_timer(void *);
void	nfs_renewxid(struct nfsreq *);
int	nfs_estimate_rto(struct nfsmount *, int);
// The record mark in front of a stream request and its check on input.
struct mbuf *nfs_rm_prepend(struct mbuf *);
int	nfs_rm_check(uint32_t, const char *);

// Nodes and the attribute cache.
void	nfs_node_init(void);
void	nfs_node_done(void);
void	nfs_rbtinit(struct nfsmount *);
int	nfs_nget1(struct mount *, const uint8_t *, int, struct nfsnode **, int);
bool	nfs_rekey(struct nfsnode *, const uint8_t *, int);
int	nfs_loadattrcache(struct vnode **, const uint32_t *, struct vattr *, int);
int	nfsm_loadattrcache(struct vnode **, struct mbuf **, char **, struct vattr *, int);
int	nfs_getattrcache(struct vnode *, struct vattr *);
// kqueue for NFS files: the vnode operation, the poller's state.
int	nfs_kqfilter(void *);
void	nfs_kqinit(void);
void	nfs_kqfini(void);
bool	nfs_kqpolling(void);
u_int	nfs_attrtimeo(struct nfsmount *, struct nfsnode *);
void	nfs_delayedtruncate(struct vnode *);
int	nfs_check_wccdata(struct nfsnode *, const struct timespec *, const struct timespec *,
	    bool);
int	nfs_inactive(void *);
int	nfs_reclaim(void *);
int	nfs_getattr(void *);
int	nfs_getattr_rpc(struct vnode *, kauth_cred_t, struct lwp *);

// Mount.
int	nfs_fsinfo(struct nfsmount *, struct vnode *, kauth_cred_t, struct lwp *);
int	mountnfs(struct nfs_args *, struct mount *, struct mbuf *, const char *, const char *,
	    struct vnode **, struct lwp *);
void	nfs_decode_args(struct nfsmount *, struct nfs_args *, struct lwp *);
void	nfs_getargs(struct nfsmount *, struct nfs_args *);
int	nfs_mountroot(void);
int	nfs_statvfs(struct mount *, struct statvfs *);

// Removes a silly-renamed file's name (its node has gone inactive).
int	nfs_removeit(struct nfs_silly *);

// Replies to page I/O are loaded with a shrink delayed to the next
// getattr: the pages are busy and the genfs node lock is held by the
// caller, so they cannot be flushed here.
constexpr int NFS_DELAYSHRINK = 1;

// Commit state (the caller holds n_commitmtx for the range functions).
bool	nfs_in_committed_range(struct vnode *, off_t, off_t);
bool	nfs_in_tobecommitted_range(struct vnode *, off_t, off_t);
void	nfs_add_committed_range(struct vnode *, off_t, off_t);
void	nfs_del_committed_range(struct vnode *, off_t, off_t);
void	nfs_add_tobecommitted_range(struct vnode *, off_t, off_t);
void	nfs_del_tobecommitted_range(struct vnode *, off_t, off_t);
void	nfs_merge_commit_ranges(struct vnode *);
// What a buffer whose pages were all written unstably needs: nothing, a
// COMMIT of the pending range, or a COMMIT of its own range (*coff, *clen).
enum : int { NFS_COMMIT_NONE = 0, NFS_COMMIT_PENDING = 1, NFS_COMMIT_BUFFER = 2 };
int	nfs_commitonly_choice(struct vnode *, off_t, off_t, off_t *, off_t *);
int	nfs_commit(struct vnode *, off_t, uint32_t, struct lwp *);
void	nfs_clearcommit(struct mount *);

// Buffered I/O.
struct buf;
int	nfs_doio(struct buf *);
int	nfs_asyncio(struct buf *);
// The I/O threads.
extern int nfs_numasync;
void	nfs_iodinit(void);
void	nfs_iodfini(void);
int	nfs_flush(struct vnode *, kauth_cred_t, int, struct lwp *, int);
extern int nfs_commitsize;

// Directories: the cookie cache and the blocks built from READDIR and
// READDIRPLUS replies (records end in 16 bytes of cookie storage: the
// 32-bit translated cookie, then the offset after the entry).
struct nfsdircache;
struct uio;
extern u_long nfsdirhashmask;
extern struct nfsdircache dzero;
u_int	nfs_dirhash(off_t);
void	nfs_initdircache(struct vnode *);
void	nfs_initdirxlatecookie(struct vnode *);
struct nfsdircache *nfs_searchdircache(struct vnode *, off_t, int, int *);
struct nfsdircache *nfs_enterdircache(struct vnode *, off_t, off_t, int);
void	nfs_putdircache(struct nfsnode *, struct nfsdircache *);
void	nfs_putdircache_unlocked(struct nfsnode *, struct nfsdircache *);
void	nfs_invaldircache(struct vnode *, int);
void	nfs_freedircache(struct vnode *);
int	nfs_readdirrpc(struct vnode *, struct uio *, kauth_cred_t);
int	nfs_readdirplusrpc(struct vnode *, struct uio *, kauth_cred_t);
int	nfs_readlinkrpc(struct vnode *, struct uio *, kauth_cred_t);
int	nfs_cookieheuristic(struct vnode *, int *, struct lwp *, kauth_cred_t);
// One READDIR or READDIRPLUS reply (from its status on) into the block
// being built; *more: the server has entries after these.
struct nfs_dirfill {
	char	*base;		// the block
	int	size;
	int	pos;		// bytes of records so far
	int	last;		// offset of the last record, -1 for none
	bool	full;
	off_t	off;		// the cookie to read on from
};
// A LOOKUP reply read from *mdp/*dposp into nfs_lookup's result.
int	nfs_lookitup_node_reply(struct vnode *, struct nfsnode *, struct mbuf **, char **);
int	nfs_lookup_reply(struct vnode *, struct componentname *, struct mbuf **, char **,
	    struct vnode **);
int	nfs_readdir_reply(struct vnode *, struct nfs_dirfill *, struct mbuf **, char **, bool,
	    bool *, bool unlocked = false);
// One directory block; unlocked (read-ahead without the directory's lock)
// leaves the directory's attributes, names and end alone; *eof tells
// whether the block reached the end.
int	nfs_readdir_fill(struct vnode *, struct uio *, kauth_cred_t, bool plus, bool unlocked,
	    bool *eof);
// The free routine of a WRITE's zero-copy data mbuf.
void	nfs_writerpc_extfree(struct mbuf *, void *, size_t, void *);
// A read-ahead block that reached the end of its directory carries this in
// b_private.
extern char nfs_dirblock_eof;
void	nfs_dirfill_close(struct nfs_dirfill *);
off_t	nfs_dirent_cookie(const void *);
uint32_t nfs_dirent_cookie32(const void *);
constexpr int NFS_DIRENTSIZ(int namlen) { return ((namlen + 21) & ~7) + 16; }
constexpr int NFSREAD_KEEPCOOKIES = 0x1;
// Nickname authentication (reached by no mount: the mount refuses the
// Kerberos flag).
struct nfsreq;
void	nfs_nickinit(struct nfsmount *);
void	nfs_nickfree(struct nfsmount *);
int	nfs_getauth(struct nfsmount *, struct nfsreq *, kauth_cred_t, char **, int *, char *,
	    int *, uint8_t *);
int	nfs_getnickauth(struct nfsmount *, kauth_cred_t, char **, int *, char *, int);
int	nfs_savenickauth(struct nfsmount *, kauth_cred_t, int, const uint8_t *, struct mbuf **,
	    char **, struct mbuf *);
// Building a version-2 or -3 handle argument.
void	nfsm_fhtom(struct mbuf **, char **, struct nfsnode *, bool);

#endif
