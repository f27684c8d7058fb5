#ifndef _NETIPSEC_KEY_H_
#define _NETIPSEC_KEY_H_

// The key engine: the policy and SA databases, their lookups for the
// packet paths, and the message handlers behind family-29 sockets.
// Every database walk runs at the soft-network level.

#include "sys/types.h"
#include "netipsec/keydb.h"
#include "netipsec/pfkeyv2.h"

struct mbuf;
struct socket;
struct sockaddr;

// The message as key_parse split it: entry 0 is the header.
struct sadb_msghdr {
	struct sadb_msg *msg;
	struct sadb_ext *ext[SADB_EXT_MAX + 1];
	int extoff[SADB_EXT_MAX + 1];
	int extlen[SADB_EXT_MAX + 1];
};

// Settings of the net.key tree.
extern int key_debug_level;
extern u_int key_spi_trycnt;
extern int key_prefered_oldsa;
extern int ipsec_debug;

extern struct sptree_head sptree[IPSEC_DIR_MAX];
extern struct sahtree_head sahtree;
extern struct secreg_head regtree[SADB_SATYPE_MAX + 1];
extern struct spacq_head spacqtree;
extern struct acq_head acqtree;
extern int key_blockacq_count, key_blockacq_lifetime;
extern int ipsec_esp_keymin, ipsec_esp_auth, ipsec_ah_keymin;

void	key_init(void);

// Policy lookups: a referenced policy or none.
struct secpolicy *key_allocsp(const struct secpolicyindex *, u_int, const char *, int);
struct secpolicy *key_newsp(const char *, int);
void	_key_freesp(struct secpolicy **, const char *, int);
// The policy whose first request's SA has this SPI, toward dst.
struct secpolicy *key_allocsp2(uint32_t, const union sockaddr_union *, uint8_t, u_int,
    const char *, int);
// The inbound policy whose tunnel requests lead from the outer end points
// to the inner addresses.
struct secpolicy *key_gettunnel(const struct sockaddr *, const struct sockaddr *,
    const struct sockaddr *, const struct sockaddr *, const char *, int);
#define KEY_ALLOCSP(spidx, dir) key_allocsp(spidx, dir, __FILE__, __LINE__)
#define KEY_GETTUNNEL(osrc, odst, isrc, idst) \
	key_gettunnel(osrc, odst, isrc, idst, __FILE__, __LINE__)
#define KEY_ALLOCSP2(spi, dst, proto, dir) key_allocsp2(spi, dst, proto, dir, __FILE__, __LINE__)
#define KEY_FREESP(spp) _key_freesp(spp, __FILE__, __LINE__)
#define KEY_NEWSP() key_newsp(__FILE__, __LINE__)
int	key_havesp(u_int);
// Drops a socket's hold on its own policy: only an ipsec policy is counted.
void	key_freesp_so(struct secpolicy **);
// Drops an IPv4 or IPv6 socket's holds on its own two policies.
void	key_freeso(struct socket *);
int	key_checktunnelsanity(struct secasvar *, u_int, void *, void *);
struct secpolicy *key_getspbyid(uint32_t);
struct secpolicy *key_getsp(const struct secpolicyindex *);
void	key_sp_unlink(struct secpolicy *);
// Marks dead, unlinks and drops the caller's reference.
void	key_sp_kill(struct secpolicy **);

int	key_bbcmp(const void *, const void *, u_int);
int	key_sockaddrcmp(const struct sockaddr *, const struct sockaddr *, int);
int	key_cmpspidx_withmask(const struct secpolicyindex *, const struct secpolicyindex *);
int	key_cmpspidx_exactly(const struct secpolicyindex *, const struct secpolicyindex *);

// satype <-> security protocol.
u_int	key_satype2proto(uint8_t);
uint8_t	key_proto2satype(uint16_t);

// The SA database.
enum : int { CMP_HEAD = 1, CMP_MODE_REQID = 2, CMP_REQID = 3, CMP_EXACTLY = 4 };
extern u_int key_spi_minval, key_spi_maxval;
extern int key_larval_lifetime;
int	key_cmpsaidx(const struct secasindex *, const struct secasindex *, int);
int	key_setsecasidx(uint16_t, uint8_t, uint32_t, const struct sockaddr *, const struct sockaddr *,
	    struct secasindex *);
struct secashead *key_newsah(const struct secasindex *);
struct secashead *key_getsah(const struct secasindex *);
struct secasvar *key_getsavbyspi(struct secashead *, uint32_t);
struct secasvar *key_newsav(struct mbuf *, const struct sadb_msghdr *, struct secashead *, int *,
    const char *, int);
#define KEY_NEWSAV(m, mhp, sah, e) key_newsav(m, mhp, sah, e, __FILE__, __LINE__)
void	key_sa_chgstate(struct secasvar *, uint8_t);
// Marks dead and drops the database's reference.
void	key_sa_delete(struct secasvar *);
void	key_freesav(struct secasvar **, const char *, int);
#define KEY_FREESAV(psav) key_freesav(psav, __FILE__, __LINE__)
// The inbound lookup; sets dst's port to dport.
struct secasvar *key_allocsa(union sockaddr_union *, u_int, uint32_t, uint16_t, uint16_t,
    const char *, int);
#define KEY_ALLOCSA(dst, proto, spi, sport, dport)                          \
	key_allocsa(dst, proto, spi, sport, dport, __FILE__, __LINE__)
int	key_ismyaddr(const struct sockaddr *);
uint32_t key_random(void);
void	key_randomfill(void *, size_t);
struct mbuf *key_setdumpsa(struct secasvar *, uint8_t, uint8_t, uint32_t, uint32_t);
// One message per SA of the protocol (255: all), sequence counting down
// to 0, as a chain of datagrams; none with the error in *errp.
struct mbuf *key_dump_chain(u_int, uint32_t, int *);
void	key_freechain(struct mbuf *);
struct mbuf *key_setsadbsa(const struct secasvar *);
struct mbuf *key_setsadbxsa2(uint8_t, uint32_t, uint32_t);
// NAT-traversal ports of the message into the index: 0, or -1 when malformed.
int	key_sa_natt_ports(struct secasindex *, const struct sadb_msghdr *);
// The outbound choice among a head's SAs; referenced, or none.
struct secasvar *key_do_allocsa_policy(struct secashead *);
// 0, EINVAL, ENOENT (a required SA missing) or the ask's error.
int	key_checkrequest(struct ipsecrequest *, const struct secasindex *);

// Lifetime accounting for one packet an SA processed.
void	key_sa_recordxfer(struct secasvar *, struct mbuf *);
// A redirect changed the route toward dst: the ICMP code tells the SA
// heads, which keep no route of their own, so nothing is dropped.
void	key_sa_routechange(struct sockaddr *);

// The net.key tree, made at initialisation.
void	sysctl_net_keyv2_setup(void);
void	sysctl_net_key_compat_setup(void);

// The key timer and the asks for SAs and policies.
void	key_timer_start(void);
void	key_timehandler(void *);
int	key_acquire(const struct secasindex *, struct secpolicy *);
int	key_spdacquire(struct secpolicy *);
// A GETSPI or a daemon's failure notice with this sequence number
// restarts its acquire entry.
void	key_acquire_refresh(uint32_t);
int	key_acquire2(struct socket *, struct mbuf *, const struct sadb_msghdr *);

// Messages.
int	key_parse(struct mbuf *, struct socket *);
int	key_senderror(struct socket *, struct mbuf *, int);
struct mbuf *key_gather_mbuf(struct mbuf *, const struct sadb_msghdr *, int, int, ...);
struct mbuf *key_setsadbmsg(uint8_t, uint8_t, uint32_t, uint32_t, uint16_t);
// Sets the header's len from the chain's total; the header is in the first buffer.
void	key_setmsglen(struct mbuf *);
struct mbuf *key_setsadbaddr(uint16_t, const struct sockaddr *, uint8_t, uint16_t);
struct mbuf *key_alloc_mbuf(int);
struct secpolicy *key_msg2sp(const struct sadb_x_policy *, size_t, int *);
struct mbuf *key_sp2msg(const struct secpolicy *);
struct mbuf *key_setdumpsp(struct secpolicy *, uint8_t, uint32_t, uint32_t);

// Handlers, as (socket, message, parsed message); each owns the message.
int	key_getspi(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_update(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_add(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_delete(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_get(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_flush(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_dump(struct socket *, struct mbuf *, const struct sadb_msghdr *);
// A daemon's NAT-traversal mapping: checked, noted, never answered.
int	key_nat_map(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_spdadd(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_spddelete(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_spddelete2(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_spdget(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_spddump(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_spdflush(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_register(struct socket *, struct mbuf *, const struct sadb_msghdr *);
int	key_promisc(struct socket *, struct mbuf *, const struct sadb_msghdr *);
void	key_freereg(struct socket *);
// The algorithms a transform offers, listed in the registration answer
// (SADB_EXT_SUPPORTED_AUTH or SADB_EXT_SUPPORTED_ENCRYPT); the array stays the caller's.
void	key_alg_register(uint16_t, const struct sadb_alg *, int);
int	key_alg_list(uint16_t, const struct sadb_alg **);

// Called after every change of the policy database; per-socket caches
// of the packet paths hang off it when they are built in.
void	ipsec_invalpcbcacheall(void);

#endif
