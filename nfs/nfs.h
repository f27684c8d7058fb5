// The NFS code's shared records: the statistics, the wire constants, the
// procedure tables and the XDR routines over mbuf chains.
#ifndef _NFS_NFS_H_
#define _NFS_NFS_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "nfs/nfsproto.h"
#include "nfs/rpcv2.h"

struct mbuf;
struct uio;
struct vattr;
struct kauth_cred;
struct nfsmount;
struct nfsnode;
struct vnode;
struct lwp;

// Exported whole through vfs.nfs.nfsstats: the order is the user's.
struct nfsstats {
	uint32_t attrcache_hits, attrcache_misses;
	uint32_t lookupcache_hits, lookupcache_misses;
	uint32_t direofcache_hits, direofcache_misses;
	uint32_t biocache_reads, read_bios, read_physios;
	uint32_t biocache_writes, write_bios, write_physios;
	uint32_t biocache_readlinks, readlink_bios;
	uint32_t biocache_readdirs, readdir_bios;
	uint32_t rpccnt[NFS_NPROCS];
	uint32_t rpcretries;
	uint32_t srvrpccnt[NFS_NPROCS];
	uint32_t srvrpc_errs;
	uint32_t srv_errs;
	uint32_t rpcrequests;
	uint32_t rpctimeouts;
	uint32_t rpcunexpected;
	uint32_t rpcinvalid;
	uint32_t srvcache_inproghits, srvcache_idemdonehits, srvcache_nonidemdonehits;
	uint32_t srvcache_misses;
	uint32_t srvnqnfs_leases, srvnqnfs_maxleases, srvnqnfs_getleases;
	uint32_t srvvop_writes;
};
static_assert(sizeof(struct nfsstats) == 83 * 4);
extern struct nfsstats nfsstats;

// Wire words, stored in network order at initialisation.
extern uint32_t rpc_call, rpc_reply, rpc_vers, rpc_msgaccepted, rpc_msgdenied,
    rpc_mismatch, rpc_autherr, rpc_auth_unix, rpc_auth_kerb, nfs_prog, nfs_true,
    nfs_false, nfs_xdrneg1;
extern int nfs_ticks;
extern uint32_t nfs_xid;

extern const int nfsv2_procid[NFS_NPROCS];
extern const int nfsv3_procid[NFS_NPROCS];
extern const int nfs_proct[NFS_NPROCS];
extern const int nfsv2_repstat[NFS_NPROCS - 3];
extern const int nfsv3_type[9];
extern const int nfsv2_type[9];
extern const unsigned char nfsrv_v2errmap[96];
extern const short *const nfsrv_v3errmap[22];

inline uint32_t
nfsm_rndup(uint32_t n)
{
	return (n + 3) & ~3u;
}

// A server request descriptor as far as the shared encoders need it.
struct nfsrv_descript {
	int	nd_flag;
	int	nd_procnum;
};
enum : int { ND_NFSV3 = 0x8 };

void	nfs_init(void);
void	nfs_fini(void);
struct mbuf *nfsm_reqh(struct nfsnode *, int, int, char **);
struct mbuf *nfsm_rpchead(struct kauth_cred *, int, int, int, int, const char *, int,
	    const char *, struct mbuf *, int, struct mbuf **, uint32_t *);
uint32_t nfs_getxid(void);
int	nfsm_uiotombuf(struct uio *, struct mbuf **, int, char **);
int	nfsm_mbuftouio(struct mbuf **, struct uio *, int, char **);
int	nfsm_disct(struct mbuf **, char **, int, int, char **);
int	nfs_adv(struct mbuf **, char **, int, int);
int	nfsm_strtmbuf(struct mbuf **, char **, const char *, long);
void	nfs_zeropad(struct mbuf *, int, int);
void	nfsm_srvfattr(struct nfsrv_descript *, const struct vattr *, uint32_t *);
int	nfsrv_errmap(struct nfsrv_descript *, int);

// Build and parse steps in the cursor convention: (mbuf, position).
// nfsm_build: room for `size` bytes at the build position, appended in
// place or in a new mbuf.
void	*nfsm_build(struct mbuf **, char **, int);
// nfsm_dissect: the next `size` bytes, contiguous and aligned, or null
// (EBADRPC) when the chain ends.
void	*nfsm_dissect(struct mbuf **, char **, int);
// A counted item (length word, bytes, zero padding) at the build position.
int	nfsm_strtom(struct mbuf **, char **, const char *, long, long);

// The "nfs" module: 0 attaches the type and makes vfs.nfs, 1 undoes both.
int	nfs_modcmd(int, void *);
// The wanted number of I/O threads; nfs_set_niothreads starts or stops
// them to match.
extern int nfs_niothreads;
int	nfs_set_niothreads(int);

#endif
