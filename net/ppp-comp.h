#ifndef _NET_PPP_COMP_H_
#define _NET_PPP_COMP_H_

// Packet compressors of PPP links: the registry record each compression
// method provides, its statistics, and the CCP option numbers.

#include "sys/types.h"
#include "sys/queue.h"

struct mbuf;

// Compression statistics (seven u32 words, user-visible).
struct compstat {
	uint32_t unc_bytes;
	uint32_t unc_packets;
	uint32_t comp_bytes;
	uint32_t comp_packets;
	uint32_t inc_bytes;
	uint32_t inc_packets;
	uint32_t ratio;
};
static_assert(sizeof(struct compstat) == 28);

struct compressor {
	int	compress_proto;
	void	*(*comp_alloc)(const uint8_t *, int);
	void	(*comp_free)(void *);
	int	(*comp_init)(void *, const uint8_t *, int, int, int, int);
	void	(*comp_reset)(void *);
	int	(*compress)(void *, struct mbuf **, struct mbuf *, int, int);
	void	(*comp_stat)(void *, struct compstat *);
	void	*(*decomp_alloc)(const uint8_t *, int);
	void	(*decomp_free)(void *);
	int	(*decomp_init)(void *, const uint8_t *, int, int, int, int, int);
	void	(*decomp_reset)(void *);
	int	(*decompress)(void *, struct mbuf *, struct mbuf **);
	void	(*incomp)(void *, struct mbuf *);
	void	(*decomp_stat)(void *, struct compstat *);
	LIST_ENTRY(compressor) comp_list;
	u_int	comp_refcnt;
};

enum : int {
	DECOMP_OK = 0,
	DECOMP_ERROR = 1,
	DECOMP_FATALERROR = 2,
	CCP_QORCOMP = 21,
	CCP_DEFLATE_DRAFT = 24,
	CCP_DEFLATE = 26,
	CILEN_DEFLATE = 4,
	DEFLATE_MIN_SIZE = 8,
	DEFLATE_MAX_SIZE = 15,
	DEFLATE_METHOD_VAL = 8,
	DEFLATE_CHK_SEQUENCE = 0,
	PPP_COMP = 0xfd,
	PPP_COMPFRAG = 0xfb,
	PPP_HDRLEN = 4,
};

inline int DEFLATE_SIZE(uint8_t x) { return (x >> 4) + DEFLATE_MIN_SIZE; }
inline int DEFLATE_METHOD(uint8_t x) { return x & 0x0f; }

int	ppp_register_compressor(struct compressor *, size_t);
int	ppp_unregister_compressor(struct compressor *, size_t);
// The record for a CCP option number, held (use count raised) when hold.
struct compressor *ppp_get_compressor(int, bool hold);
void	ppp_compressor_rele(struct compressor *);

// The Deflate method (net/ppp-deflate.cc): option 26 and the draft's 24.
extern struct compressor ppp_deflate[2];
int	ppp_deflate_modcmd(int, void *);

// The LZW method (net/ppp_qorcomp.cc), option 21.
extern struct compressor ppp_qor_compress;
int	ppp_qorcomp_modcmd(int, void *);

#endif
