// The NFS client's per-mount record and the mount argument record.
#ifndef _NFS_NFSMOUNT_H_
#define _NFS_NFSMOUNT_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/rwlock.h"
#include "sys/rbtree.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/kauth.h"

struct mount;
struct socket;
struct mbuf;
struct vnode;
struct sockaddr;
struct buf;
struct io_stats;

// The mount call's argument record (the user's 32-bit layout).
struct nfs_args {
	int32_t	version;
	uint32_t addr;		// struct sockaddr *
	int32_t	addrlen;
	int32_t	sotype;
	int32_t	proto;
	uint32_t fh;		// u_char *
	int32_t	fhsize;
	int32_t	flags;
	int32_t	wsize;
	int32_t	rsize;
	int32_t	readdirsize;
	int32_t	timeo;
	int32_t	retrans;
	int32_t	maxgrouplist;
	int32_t	readahead;
	int32_t	leaseterm;
	int32_t	deadthresh;
	uint32_t hostname;	// char *
};
static_assert(sizeof(struct nfs_args) == 72);
constexpr int NFS_ARGSVERSION = 3;

enum : int {
	NFSMNT_SOFT = 0x1,
	NFSMNT_WSIZE = 0x2,
	NFSMNT_RSIZE = 0x4,
	NFSMNT_TIMEO = 0x8,
	NFSMNT_RETRANS = 0x10,
	NFSMNT_MAXGRPS = 0x20,
	NFSMNT_INT = 0x40,
	NFSMNT_NOCONN = 0x80,
	NFSMNT_REFUSED100 = 0x100,
	NFSMNT_NFSV3 = 0x200,
	NFSMNT_KERB = 0x400,
	NFSMNT_DUMBTIMR = 0x800,
	NFSMNT_READAHEAD = 0x2000,
	NFSMNT_DEADTHRESH = 0x4000,
	NFSMNT_RESVPORT = 0x8000,
	NFSMNT_RDIRPLUS = 0x10000,
	NFSMNT_READDIRSIZE = 0x20000,
	NFSMNT_XLATECOOKIE = 0x40000,
	NFSMNT_NOAC = 0x80000,
};

// nm_iflag
enum : int {
	NFSMNT_VERFKNOWN = 0x1,
	NFSMNT_HAVEFSINFO = 0x4,
	NFSMNT_DISMNT = 0x20,
	NFSMNT_SNDLOCK = 0x40,
	NFSMNT_RCVLOCK = 0x100,
	NFSMNT_AUTHIDLE = 0x400,
	NFSMNT_AUTHREADY = 0x800,
	NFSMNT_AUTHWANTED = 0x1000,
	NFSMNT_AUTHFAILED = 0x2000,
	NFSMNT_COOKIESWAP = 0x4000,
	NFSMNT_VERFCHANGED = 0x8000,
	NFSMNT_WCCDISTRUST = 0x10000,
};

enum : int {
	NFS_TIMEO_SEC = 3,
	NFS_MINTIMEO_SEC = 1,
	NFS_MAXTIMEO_SEC = 60,
	NFS_RETRANS = 10,
	NFS_MAXREXMIT = 100,
	NFS_MAXGRPS = 16,
	NFS_DEFRAHEAD = 2,
	NFS_MAXRAHEAD = 32,
	NFS_MAXDEADTHRESH = 9,
	NFS_IOSIZE = 61440,
	NFS_HNAMELEN = 90,
	NFS_MNAMELEN = 90,
};

// A nickname a server handed out for one user of a mount, used in place
// of a full authenticator until it expires.
struct nfs_nickrec {
	TAILQ_ENTRY(nfs_nickrec) nu_lru;
	LIST_ENTRY(nfs_nickrec) nu_hash;
	int	nu_flag;
	kauth_cred_t nu_cr;
	time_t	nu_expire;
	struct timeval nu_timestamp;
	uint32_t nu_nickname;
	uint8_t	nu_key[2];
};
constexpr int NFS_NICKHASHSIZ = 63;
constexpr int NFS_MAXNICKS = 64;
constexpr int NFS_AUTHBUFSIZ = 400;

struct nfsmount {
	kmutex_t nm_lock;
	krwlock_t nm_nodetreelock;
	kcondvar_t nm_rcvcv;
	kcondvar_t nm_sndcv;
	int	nm_flag;
	struct mount *nm_mountp;
	int	nm_numgrps;
	struct vnode *nm_vnode;
	struct socket *nm_so;
	rb_tree_t nm_nodetree;
	int	nm_sotype;
	int	nm_soproto;
	int	nm_soflags;
	struct mbuf *nm_nam;
	int	nm_timeo;
	int	nm_retry;
	int	nm_srtt[4];
	int	nm_sdrtt[4];
	int	nm_sent;
	int	nm_cwnd;
	int	nm_timeouts;
	int	nm_deadthresh;
	int	nm_rsize;
	int	nm_wsize;
	int	nm_readdirsize;
	int	nm_dirreadahead;
	krwlock_t nm_verflock;
	TAILQ_HEAD(, buf) nm_iodqueue;	// buffers for the I/O threads
	kcondvar_t nm_iodqcv;		// "nfsaio": room in the queue
	int	nm_iodqlen;
	int	nm_bufqiods;
	uint64_t nm_maxfsize;
	// The mount's transfers, under "nfs%u" among the I/O statistics.
	struct io_stats *nm_stats;
	int	nm_iflag;
	int	nm_waiters;
	kcondvar_t nm_disconcv;
	uint32_t nm_wccdistrusttime;
	uint8_t	nm_verf[8];
	// Transport counters the tests read: replies dropped because they
	// came from an address that is not the server's.
	uint32_t nm_badsender;
	char	nm_hostname[NFS_HNAMELEN];
	// Nickname authentication: the exchange area with a user-space
	// daemon (one request at a time) and the nicknames per user.
	kcondvar_t nm_authcv;
	char	*nm_authbuf;
	int	nm_authlen;
	char	*nm_verfbuf;
	int	nm_verflen;
	uid_t	nm_authuid;
	uint8_t	nm_authkey[2];
	LIST_HEAD(, nfs_nickrec) nm_nickhash[NFS_NICKHASHSIZ];
	TAILQ_HEAD(nfs_nicklru, nfs_nickrec) nm_nicklru;
	int	nm_nickcount;
};

#define VFSTONFS(mp) ((struct nfsmount *)(mp)->mnt_data)

#endif
