// The NFS server: request descriptors, server sockets, the
// duplicate-request cache, export lists, file handles and the procedure
// table, shared between the server's files.
#ifndef _NFS_NFS_SRV_H_
#define _NFS_NFS_SRV_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "kern/vfs_syscalls.h"
#include "nfs/nfs.h"
#include "nfs/rpcv2.h"
#include "netinet/in.h"

struct mbuf;
struct socket;
struct file;
struct lwp;
struct vnode;
struct nameidata;
struct sockaddr;

// Network-scope requests of the NFS action.
enum : int {
	KAUTH_REQ_NETWORK_NFS_EXPORT = 21,
	KAUTH_REQ_NETWORK_NFS_SVC = 22,
};

// RPC authentication statuses, carried with NFSERR_AUTHERR.
constexpr int AUTH_BADCRED = 1, AUTH_REJECTCRED = 2, AUTH_BADVERF = 3, AUTH_REJECTVERF = 4,
    AUTH_TOOWEAK = 5;
constexpr int ND_KERBNICK = 0x20, ND_KERBFULL = 0x40;

struct nfssvc_sock;

// File handles as the server decodes them.
struct nfsrvfh {
	unsigned nsfh_size;
	alignas(4) uint8_t nsfh_raw[NFSX_V3FHMAX];
};

struct nfsrv_request;
LIST_HEAD(nfsrv_reqlist, nfsrv_request);

// One server request.
struct nfsrv_request : nfsrv_descript {
	// When a gathered write is due (microseconds).
	uint64_t nd_time;
	// Write gathering: the socket's time queue (or a leader's merged
	// list) and its hash chain.
	LIST_ENTRY(nfsrv_request) nd_tq;
	LIST_ENTRY(nfsrv_request) nd_hash;
	TAILQ_ENTRY(nfsrv_request) nd_sendq;
	struct mbuf *nd_mrep;
	struct mbuf *nd_md;
	struct mbuf *nd_mreq;
	struct mbuf *nd_nam;
	struct mbuf *nd_nam2;
	char	*nd_dpos;
	int	nd_repstat;
	uint32_t nd_retxid;
	struct timeval nd_starttime;
	// The decoded write of a gathered request: handle, range, stable
	// mode, and the requests merged into it.
	struct nfsrvfh nd_fh;
	uint64_t nd_off, nd_eoff;
	int	nd_len;
	int	nd_stable;
	bool	nd_inhash;
	struct nfsrv_reqlist nd_coalesce;
	kauth_cred_t nd_cr;
	// Set by the procedure: the reply carries only the RPC header.
	bool	nd_noreply;
};

constexpr int NFS_WDELAYHASHSIZ = 16;
constexpr int NFS_UIDHASHSIZ = 29;
// The largest credential and the verifier of a full Kerberos name.
constexpr int NFSRV_AUTHMAX = 400, NFSRV_VERFMAX = 12;
constexpr int nuidhash_max = 64;

// A Kerberos nickname the daemon vouched for: the credential a client's
// nickname stands for, from one address, until it expires.
struct nfsuid {
	TAILQ_ENTRY(nfsuid) nu_lru;
	LIST_ENTRY(nfsuid) nu_hash;
	int	nu_flag;
	union {
		struct in_addr nu_inaddr;
		struct mbuf *nu_nam;
	} nu_haddr;
	kauth_cred_t nu_cr;
	time_t	nu_expire;
	struct timeval nu_timestamp;
	uint16_t nu_key;
};
enum : int { NU_INETADDR = 0x1, NU_NAM = 0x2 };
LIST_HEAD(nfsuid_list, nfsuid);

struct nfssvc_sock {
	kmutex_t ns_lock;
	kmutex_t ns_alock;
	kcondvar_t ns_cv;
	TAILQ_ENTRY(nfssvc_sock) ns_chain;
	TAILQ_ENTRY(nfssvc_sock) ns_pending;
	TAILQ_HEAD(, nfsuid) ns_uidlruhead;
	struct file *ns_fp;
	struct socket *ns_so;
	struct mbuf *ns_nam;
	struct mbuf *ns_raw;
	struct mbuf *ns_rawend;
	struct mbuf *ns_rec;
	struct mbuf *ns_recend;
	struct mbuf *ns_frag;
	// Bytes of the record being assembled (its fragments so far).
	int	ns_fraglen;
	int	ns_flags;
	int	ns_aflags;
	int	ns_gflags;
	int	ns_sflags;
	int	ns_cc;
	int	ns_reclen;
	int	ns_sref;
	int	ns_numuids;
	TAILQ_HEAD(, nfsrv_request) ns_sendq;
	struct nfsuid_list ns_uidhashtbl[NFS_UIDHASHSIZ];
	// Gathered writes: by due time, and by handle.
	struct nfsrv_reqlist ns_tq;
	struct nfsrv_reqlist ns_wdelayhashtbl[NFS_WDELAYHASHSIZ];
};

enum : int { SLP_VALID = 0x01, SLP_BUSY = 0x10, SLP_SENDING = 0x80 };
enum : int { SLP_A_NEEDQ = 0x01, SLP_A_DISCONN = 0x04 };
enum : int { SLP_G_DOREC = 0x02 };
enum : int { SLP_S_LASTFRAG = 0x40 };
enum : int { SLP_INIT = 0x1 };
enum : int { NFSD_CHECKSLP = 0x1 };
enum : int { NFSD_NEEDAUTH = 0x4, NFSD_AUTHFAIL = 0x8 };

// One nfsd thread.
struct nfsd {
	TAILQ_ENTRY(nfsd) nfsd_chain;
	SLIST_ENTRY(nfsd) nfsd_idle;
	kcondvar_t nfsd_cv;
	int	nfsd_flag;
	struct nfssvc_sock *nfsd_slp;
	struct proc *nfsd_procp;
	struct nfsrv_request *nfsd_nd;
	// What the daemon knows this record by.
	uint32_t nfsd_cookie;
	int	nfsd_authlen;
	uint8_t	nfsd_authstr[NFSRV_AUTHMAX];
	int	nfsd_verflen;
	uint8_t	nfsd_verfstr[NFSRV_VERFMAX];
};

// The daemon's record of an nfsd, as a 32-bit daemon lays it out.
struct nfsd_srvargs32 {
	uint32_t nsd_nfsd;
	uint32_t nsd_uid;
	uint32_t nsd_haddr;
	struct uucred nsd_cr;
	int32_t	nsd_authlen;
	uint32_t nsd_authstr;
	int32_t	nsd_verflen;
	uint32_t nsd_verfstr;
	uint32_t nsd_timestamp_sec[2];
	int32_t	nsd_timestamp_usec;
	uint32_t nsd_ttl;
	uint16_t nsd_key;
	uint16_t nsd_pad;
};
static_assert(sizeof(struct nfsd_srvargs32) == 128);
static_assert(offsetof(struct nfsd_srvargs32, nsd_authlen) == 92);
static_assert(offsetof(struct nfsd_srvargs32, nsd_timestamp_sec) == 108);
static_assert(offsetof(struct nfsd_srvargs32, nsd_key) == 124);

// Nicknames: the record of a request's uid and sender, one the daemon
// vouched for (the credential, its time stamp and life), all of a socket
// freed.
struct nfsuid *nfsrv_nickfind(struct nfssvc_sock *, uid_t, struct mbuf *);
int	nfsrv_nickadd(struct nfssvc_sock *, struct nfsrv_request *, const struct uucred *,
	    const struct timeval *, uint32_t, uint16_t);
void	nfsrv_nickfree(struct nfssvc_sock *);

TAILQ_HEAD(nfssvc_sockhead_t, nfssvc_sock);
extern struct nfssvc_sockhead_t nfssvc_sockhead, nfssvc_sockpending;
extern int nfssvc_sockhead_flag, nfsd_head_flag;
TAILQ_HEAD(nfsdhead_t, nfsd);
extern struct nfsdhead_t nfsd_head;
extern int nfs_numnfsd;
extern kmutex_t nfsd_lock;
extern kcondvar_t nfsd_initcv;
extern struct nfssvc_sock *nfs_udpsock, *nfs_udp6sock;
extern int nfsrvw_procrastinate;
extern bool nfsd_use_loan;

// Request descriptors.
void	nfsdreq_init(void);
void	nfsdreq_fini(void);
struct nfsrv_request *nfsdreq_alloc(void);
void	nfsdreq_free(struct nfsrv_request *);

// The transport.
int	nfs_getreq(struct nfsrv_request *, struct nfsd *, bool);
int	nfs_rephead(int, struct nfsrv_request *, struct nfssvc_sock *, int, int,
	    struct mbuf **, struct mbuf **, char **);
void	nfsrv_soupcall(struct socket *, void *, int, int);
void	nfsrv_rcv(struct nfssvc_sock *);
int	nfsrv_getstream(struct nfssvc_sock *, int);
int	nfsrv_dorec(struct nfssvc_sock *, struct nfsd *, struct nfsrv_request **, bool *);
int	nfsdsock_lock(struct nfssvc_sock *, bool);
void	nfsdsock_unlock(struct nfssvc_sock *);
int	nfsdsock_drain(struct nfssvc_sock *);
void	nfsdsock_setbits(struct nfssvc_sock *, int);
int	nfsdsock_clearbits(struct nfssvc_sock *, int);
bool	nfsdsock_testbits(struct nfssvc_sock *, int);
int	nfsdsock_sendreply(struct nfssvc_sock *, struct nfsrv_request *);
void	nfsrv_wakenfsd(struct nfssvc_sock *);
void	nfsrv_wakenfsd_locked(struct nfssvc_sock *);
struct nfssvc_sock *nfsrv_sockalloc(void);
int	nfssvc_addsock(struct file *, struct mbuf *);
void	nfsrv_zapsock(struct nfssvc_sock *);
void	nfsrv_slpderef(struct nfssvc_sock *);
void	nfsrv_init(bool);
// The idle list: the nfsd loop puts itself on it and takes itself off.
void	nfsd_idle_insert(struct nfsd *);
void	nfsd_idle_remove(struct nfsd *);
void	nfsrv_fini(void);
// Appends a stream's received bytes to the socket record (the receive
// path and its tests).
void	nfsrv_appendraw(struct nfssvc_sock *, struct mbuf *);
// The largest record a client may send.
constexpr int NFS_MAXRECORD = 65940;

// The duplicate-request cache.
enum : int { RC_DROPIT = 0, RC_REPLY = 1, RC_DOIT = 2 };
constexpr int NFSRVCACHE_SIZE = 64;
void	nfsrv_initcache(void);
void	nfsrv_finicache(void);
int	nfsrv_getcache(struct nfsrv_request *, struct nfssvc_sock *, struct mbuf **);
void	nfsrv_updatecache(struct nfsrv_request *, int, struct mbuf *);
void	nfsrv_cleancache(void);
int	nfsrv_cachecount(void);
// The cache's entries come from this pool.
extern struct pool nfsreqcache_pool;

// Export lists.
struct export_args {
	int	ex_flags;
	uid_t	ex_root;
	struct uucred ex_anon;
	struct sockaddr *ex_addr;
	int	ex_addrlen;
	struct sockaddr *ex_mask;
	int	ex_masklen;
	char	*ex_indexfile;
};
struct mountd_exports_list {
	const char *mel_path;
	size_t	mel_nexports;
	struct export_args *mel_exports;
};
// The same records as a 32-bit daemon lays them out.
struct export_args32 {
	int	ex_flags;
	uint32_t ex_root;
	struct uucred ex_anon;
	uint32_t ex_addr;
	int	ex_addrlen;
	uint32_t ex_mask;
	int	ex_masklen;
	uint32_t ex_indexfile;
};
static_assert(sizeof(struct export_args32) == 108);
struct mountd_exports_list32 {
	uint32_t mel_path;
	uint32_t mel_nexports;
	uint32_t mel_exports;
};
static_assert(sizeof(struct mountd_exports_list32) == 12);

enum : int {
	MNT_DEFEXPORTED = 0x200,
	MNT_EXPORTANON = 0x400,
	MNT_EXKERB = 0x800,
	MNT_EXNORESPORT = 0x08000000,
	MNT_EXPUBLIC = 0x10000000,
};
// Where the export list's pointers live: user space (the nfssvc call)
// or the kernel (its tests).
int	mountd_set_exports_list(const struct mountd_exports_list *, struct lwp *,
	    struct mount *, bool);
int	netexport_check(const fsid_t *, struct mbuf *, struct mount **, int *, kauth_cred_t *);
void	netexport_unmount(struct mount *);
void	netexport_init(void);
void	netexport_fini(void);
void	netexport_rdlock(void);
void	netexport_rdunlock(void);

struct nfs_public {
	bool	np_valid;
	struct fhandle *np_handle;
	size_t	np_handlesize;
	struct mount *np_mount;
	char	*np_index;
};
extern struct nfs_public nfs_pub;

inline struct fhandle *
nsfh_fh(struct nfsrvfh *fh)
{
	return (struct fhandle *)fh->nsfh_raw;
}
bool	nfs_ispublicfh(const struct nfsrvfh *);
// The handle of a request: 0, or EBADRPC for a bad length or (with
// `truncated` set) a request that ends inside it.
int	nfsm_srvmtofh(struct mbuf **, char **, bool, struct nfsrvfh *, bool *);
// A name of a request looked up from its directory's handle.
int	nfs_namei(struct nameidata *, struct nfsrvfh *, uint32_t, struct nfssvc_sock *,
	    struct mbuf *, struct mbuf **, char **, struct vnode **, struct lwp *, int, bool,
	    bool *);
int	nfsrv_fhtovp(struct nfsrvfh *, bool, struct vnode **, kauth_cred_t, struct nfssvc_sock *,
	    struct mbuf *, int *, int, bool);
int	nfsrv_composefh(struct vnode *, struct nfsrvfh *, bool);
int	nfsrv_comparefh(const struct nfsrvfh *, const struct nfsrvfh *);
int	nfsrv_access(struct vnode *, int, kauth_cred_t, int, struct lwp *, int);
// Write gathering: a version-2 WRITE (or none, to finish due writes) in,
// one finished write and its reply out (both none when none is ready).
int	nfsrv_writegather(struct nfsrv_request **, struct nfssvc_sock *, struct lwp *,
	    struct mbuf **);
void	nfsrvw_coalesce(struct nfsrv_request *, struct nfsrv_request *);
// Whether the socket's first gathered write is due (nfsd_lock held).
bool	nfsrv_writedue(struct nfssvc_sock *);
// Frees the gathered writes of a socket being closed.
void	nfsrv_freewrites(struct nfssvc_sock *);
// The server's periodic check, run from the NFS timer.
bool	nfsrv_timer(void);
uint64_t nfsrv_now_us(void);

// The server's trace of answered and dropped calls.
struct nfsdrt_entry {
	int	flag;
	int	proc;
	uint32_t ipadr;
	int	resptime;
	struct timeval tstamp;
};
struct nfsdrt {
	int	pos;
	struct nfsdrt_entry drt[128];
};
extern struct nfsdrt nfsdrt;
enum : int { DRT_NQNFS = 0x01, DRT_TCP = 0x02, DRT_CACHEREPLY = 0x04, DRT_CACHEDROP = 0x08,
	DRT_NFSV3 = 0x10 };
void	nfsd_rt(int, struct nfsrv_request *, int);
void	nfsm_srvfhtom(struct mbuf **, char **, const struct nfsrvfh *, bool);

// The procedures.
typedef int nfsrv_proc_t(struct nfsrv_request *, struct nfssvc_sock *, struct lwp *,
    struct mbuf **);
extern nfsrv_proc_t *const nfsrv3_procs[NFS_NPROCS];
// The write verifier, fixed from start-up until the next reboot.
extern uint32_t nfsrv_writeverf[2];

int	nfsserver_modcmd(int, void *);

enum : int {
	NFSSVC_BIOD = 0x002,
	NFSSVC_NFSD = 0x004,
	NFSSVC_ADDSOCK = 0x008,
	NFSSVC_AUTHIN = 0x010,
	NFSSVC_AUTHINFAIL = 0x080,
	NFSSVC_MNTD = 0x100,
	NFSSVC_SETEXPORTSLIST = 0x200,
};
struct nfsd_args32 {
	int	sock;
	uint32_t name;
	int	namelen;
};
static_assert(sizeof(struct nfsd_args32) == 12);

#endif
