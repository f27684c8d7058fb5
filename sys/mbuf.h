#ifndef _SYS_MBUF_H_
#define _SYS_MBUF_H_

// Mbufs: fixed 256-byte buffers chained into packets, holding data inline
// or in shared external storage, and the packet tags protocols attach.
//
// The record keeps the board's 32-bit layout (MLEN 224, MHLEN 200, room
// for 42 loaned page pointers): every kernel address fits in 32 bits, so
// the link and data fields are 32-bit words (mptr32) even on a 64-bit host.

#include "sys/types.h"
#include "sys/malloc.h"

struct mbuf;
struct m_tag;
struct ifnet;
struct vm_page;
struct pool_cache;
struct sysctlnode;
struct lwp;

// A kernel address held in a 32-bit field.
template <typename T>
struct mptr32 {
	uint32_t v;
	operator T *() const { return (T *)(uintptr_t)v; }
	mptr32 &operator=(T *p)
	{
#ifdef DIAGNOSTIC
		// A host-heap or host-stack address would be cut short.
		if ((uintptr_t)p > 0xffffffffu)
			__builtin_trap();
#endif
		v = (uint32_t)(uintptr_t)p;
		return *this;
	}
	T *operator->() const { return (T *)(uintptr_t)v; }
};

enum : int {
	MSIZE = 256,
	MLEN = 224,
	MHLEN = 200,
	MCLBYTES = 2048,
	MINCLSIZE = MHLEN + MLEN + 1,
	M_COPYALL = 1000000000,
	M_EXT_MAXPAGES = 42,
};

// Wait argument of the allocating operations.
enum : int {
	M_WAIT = 0,
	M_DONTWAIT = 1,
};

// m_flags
enum : uint32_t {
	M_EXT = 0x1,
	M_PKTHDR = 0x2,
	M_EOR = 0x4,
	M_PROTO1 = 0x8,
	M_AUTHIPHDR = 0x10,
	M_DECRYPTED = 0x20,
	M_LOOP = 0x40,
	M_AUTHIPDGM = 0x80,
	M_BCAST = 0x100,
	M_MCAST = 0x200,
	M_CANFASTFWD = 0x400,
	M_ANYCAST6 = 0x800,
	M_LINK0 = 0x1000,
	M_LINK1 = 0x2000,
	M_LINK2 = 0x4000,
	M_LINK3 = 0x8000,
	M_LINK4 = 0x10000,
	M_LINK5 = 0x20000,
	M_LINK6 = 0x40000,
	M_LINK7 = 0x80000,
	M_EXT_CLUSTER = 0x1000000,
	M_EXT_PAGES = 0x2000000,
	M_EXT_ROMAP = 0x4000000,
	M_EXT_RW = 0x8000000,
	M_EXT_FLAGS = 0xff000000,
	M_COPYFLAGS = 0x7ff6,
	M_EXTCOPYFLAGS = 0xff000001,
};

#define M_FLAGS_BITS                                                                      \
	"\20\1EXT\2PKTHDR\3EOR\4PROTO1\5AUTHIPHDR\6DECRYPTED\7LOOP\10AUTHIPDGM"       \
	"\11BCAST\12MCAST\13CANFASTFWD\14ANYCAST6\15LINK0\16LINK1\17LINK2\20LINK3"    \
	"\21LINK4\22LINK5\23LINK6\24LINK7\31EXT_CLUSTER\32EXT_PAGES\33EXT_ROMAP"      \
	"\34EXT_RW"

// csum_flags
enum : uint32_t {
	M_CSUM_TCPv4 = 0x1,
	M_CSUM_UDPv4 = 0x2,
	M_CSUM_TCP_UDP_BAD = 0x4,
	M_CSUM_DATA = 0x8,
	M_CSUM_TCPv6 = 0x10,
	M_CSUM_UDPv6 = 0x20,
	M_CSUM_IPv4 = 0x40,
	M_CSUM_IPv4_BAD = 0x80,
	M_CSUM_TSOv4 = 0x100,
	M_CSUM_TSOv6 = 0x200,
	M_CSUM_NO_PSEUDOHDR = 0x80000000,
};

// For IPv4 offload csum_data holds the IPv4 header length (upper half) and
// the transport checksum's offset in the transport header (lower half).
inline uint32_t M_CSUM_DATA_IPv4_IPHL(uint32_t d) { return d >> 16; }
inline uint32_t M_CSUM_DATA_IPv4_OFFSET(uint32_t d) { return d & 0xffff; }

#define M_CSUM_BITS                                                                       \
	"\20\1TCPv4\2UDPv4\3TCP_UDP_BAD\4DATA\5TCPv6\6UDPv6\7IPv4\10IPv4_BAD"         \
	"\11TSOv4\12TSOv6\40NO_PSEUDOHDR"

// m_type
enum : int {
	MT_FREE = 0,
	MT_DATA = 1,
	MT_HEADER = 2,
	MT_SONAME = 3,
	MT_SOOPTS = 4,
	MT_FTABLE = 5,
	MT_CONTROL = 6,
	MT_OOBDATA = 7,
};
extern const char *const mbuftypes[];

// Packet tag types.
enum : int {
	PACKET_TAG_VLAN = 1,
	PACKET_TAG_ENCAP = 2,
	PACKET_TAG_PF = 11,
	PACKET_TAG_INET6 = 26,
};

struct m_tag {
	mptr32<struct m_tag> m_tag_link;
	uint16_t m_tag_id;
	uint16_t m_tag_len;
};
static_assert(sizeof(struct m_tag) == 8);

struct m_hdr {
	mptr32<struct mbuf> mh_next;
	mptr32<struct mbuf> mh_nextpkt;
	mptr32<char> mh_data;
	mptr32<void> mh_owner;
	int32_t mh_len;
	uint32_t mh_flags;
	uint32_t mh_paddr;
	uint16_t mh_type;
	uint16_t mh_pad;
};

struct pkthdr {
	mptr32<struct ifnet> rcvif;
	mptr32<struct m_tag> tags;
	int32_t len;
	uint32_t csum_flags;
	uint32_t csum_data;
	uint32_t segsz;
};

typedef void m_ext_free_fn(struct mbuf *, void *, size_t, void *);

struct m_ext_storage {
	mptr32<struct mbuf> ext_ref;
	uint32_t ext_refcnt;
	uint32_t ext_flags;
	mptr32<char> ext_buf;
	mptr32<m_ext_free_fn> ext_free;
	mptr32<void> ext_arg;
	uint32_t ext_size;
	mptr32<struct malloc_type> ext_type;
	union {
		uint32_t extun_paddr;
		mptr32<struct vm_page> extun_pgs[M_EXT_MAXPAGES];
	} ext_un;
};

struct mbuf {
	struct m_hdr m_hdr;
	union {
		struct {
			struct pkthdr MH_pkthdr;
			union {
				struct m_ext_storage MH_ext;
				char MH_databuf[MHLEN];
			} MH_dat;
		} MH;
		char M_databuf[MLEN];
	} M_dat;
};
static_assert(sizeof(struct m_hdr) == 32);
static_assert(sizeof(struct pkthdr) == 24);
static_assert(sizeof(struct m_ext_storage) == MHLEN);
static_assert(sizeof(struct mbuf) == MSIZE);

#define m_next		m_hdr.mh_next
#define m_nextpkt	m_hdr.mh_nextpkt
#define m_data		m_hdr.mh_data
#define m_owner		m_hdr.mh_owner
#define m_len		m_hdr.mh_len
#define m_flags		m_hdr.mh_flags
#define m_paddr		m_hdr.mh_paddr
#define m_type		m_hdr.mh_type
#define m_pkthdr	M_dat.MH.MH_pkthdr
#define m_ext_storage	M_dat.MH.MH_dat.MH_ext
#define m_ext_ref	m_ext_storage.ext_ref
#define m_ext		m_ext_ref->m_ext_storage
#define m_pktdat	M_dat.MH.MH_dat.MH_databuf
#define m_dat		M_dat.M_databuf
#define ext_paddr	ext_un.extun_paddr
#define ext_pgs		ext_un.extun_pgs

#define mtod(m, t)	((t)(char *)((m)->m_data))
#define MEXT_ISEMBEDDED(m) ((m)->m_ext_ref == (m))

inline bool
M_READONLY(const struct mbuf *m)
{
	return (m->m_flags & M_EXT) != 0 &&
	    ((m->m_flags & (M_EXT_RW | M_EXT_ROMAP)) != M_EXT_RW || m->m_ext.ext_refcnt > 1);
}

inline int
M_LEADINGSPACE(const struct mbuf *m)
{
	if (m->m_flags & M_EXT)
		return M_READONLY(m) ? 0 : (int)((char *)m->m_data - (char *)m->m_ext.ext_buf);
	if (m->m_flags & M_PKTHDR)
		return (int)((char *)m->m_data - m->m_pktdat);
	return (int)((char *)m->m_data - m->m_dat);
}

inline int
M_TRAILINGSPACE(const struct mbuf *m)
{
	if (m->m_flags & M_EXT) {
		if (M_READONLY(m))
			return 0;
		return (int)((char *)m->m_ext.ext_buf + m->m_ext.ext_size -
		    ((char *)m->m_data + m->m_len));
	}
	return (int)(((const char *)m + MSIZE) - ((char *)m->m_data + m->m_len));
}

inline void
M_ALIGN(struct mbuf *m, int n)
{
	m->m_data = (char *)m->m_data + ((MLEN - n) & ~3);
}

inline void
MH_ALIGN(struct mbuf *m, int n)
{
	m->m_data = (char *)m->m_data + ((MHLEN - n) & ~3);
}

// The statistics record of kern.mbuf.stats (the user's layout).
struct mbstat {
	uint32_t m_mbufs;
	uint32_t m_clusters;
	uint32_t m_spare;
	uint32_t m_clfree;
	uint32_t m_drops;
	uint32_t m_wait;
	uint32_t m_drain;
	uint16_t m_mtypes[256];
};
static_assert(sizeof(struct mbstat) == 540);

extern struct mbstat mbstat;
extern int nmbclusters;
extern int mblowat;
extern int mcllowat;
extern int max_linkhdr;
extern int max_protohdr;
extern u_int MCFail, MPFail, MSFail;
extern struct pool_cache *mb_cache;
extern struct pool_cache *mcl_cache;

MALLOC_DECLARE(M_PACKET_TAGS);
MALLOC_DECLARE(M_MBUF);

void	mbinit(void);
int	nmbclusters_limit(void);
void	mbstat_type_add(int, int);

struct mbuf *m_get(int, int);
struct mbuf *m_gethdr(int, int);
struct mbuf *m_getclr(int, int);
void	*m_clget(struct mbuf *, int);
struct mbuf *m_getcl(int, int, int);
struct mbuf *m_free(struct mbuf *);
void	m_freem(struct mbuf *);
void	m_ext_free(struct mbuf *);
void	m_reclaim(void *, int);
void	m_extadd(struct mbuf *, void *, size_t, m_ext_free_fn *, void *);

void	m_copydata(struct mbuf *, int, int, void *);
void	m_copyback(struct mbuf *, int, int, const void *);
struct mbuf *m_copyback_cow(struct mbuf *, int, int, const void *, int);
int	m_makewritable(struct mbuf **, int, int, int);
struct mbuf *m_copym(struct mbuf *, int, int, int);
struct mbuf *m_dup(struct mbuf *, int, int, int);
struct mbuf *m_copypacket(struct mbuf *, int);
int	m_apply(struct mbuf *, int, int, int (*)(void *, void *, unsigned int), void *);
struct mbuf *m_getptr(struct mbuf *, int, int *);
struct mbuf *m_devget(char *, int, int, struct ifnet *, void (*)(const void *, void *, size_t));
void	m_move_pkthdr(struct mbuf *, struct mbuf *);
void	m_copy_pkthdr(struct mbuf *, struct mbuf *);
void	m_adj(struct mbuf *, int);
void	m_cat(struct mbuf *, struct mbuf *);
struct mbuf *m_prepend(struct mbuf *, int, int);
struct mbuf *m_pullup(struct mbuf *, int);
struct mbuf *m_copyup(struct mbuf *, int, int);
struct mbuf *m_pulldown(struct mbuf *, int, int, int *);
struct mbuf *m_split(struct mbuf *, int, int);
struct mbuf *m_defrag(struct mbuf *, int);
int	m_length(const struct mbuf *);
void	m_print(const struct mbuf *, const char *, void (*)(const char *, ...));

struct m_tag *m_tag_get(int, int, int);
void	m_tag_free(struct m_tag *);
void	m_tag_prepend(struct mbuf *, struct m_tag *);
void	m_tag_unlink(struct mbuf *, struct m_tag *);
void	m_tag_delete(struct mbuf *, struct m_tag *);
void	m_tag_delete_chain(struct mbuf *, struct m_tag *);
void	m_tag_delete_nonpersistent(struct mbuf *);
struct m_tag *m_tag_find(struct mbuf *, int, struct m_tag *);
struct m_tag *m_tag_copy(struct m_tag *);
int	m_tag_copy_chain(struct mbuf *, struct mbuf *);
void	m_tag_init(struct mbuf *);
struct m_tag *m_tag_first(struct mbuf *);
struct m_tag *m_tag_next(struct mbuf *, struct m_tag *);

// Data of a tag, right after its header.
inline void *
m_tag_data(struct m_tag *t)
{
	return t + 1;
}

#endif
