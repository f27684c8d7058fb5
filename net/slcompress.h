#ifndef _NET_SLCOMPRESS_H_
#define _NET_SLCOMPRESS_H_

// Van Jacobson TCP/IP header compression for serial links: one state
// record per link, the compressor and the decompressor.

#include "sys/types.h"

struct mbuf;
struct ip;

enum : int { MAX_STATES = 16, MAX_HDR = 224 };

enum : u_int {
	TYPE_ERROR = 0x00,
	TYPE_IP = 0x40,
	TYPE_UNCOMPRESSED_TCP = 0x70,
	TYPE_COMPRESSED_TCP = 0x80,
};

// Change mask bits of a compressed header.
enum : uint8_t {
	NEW_C = 0x40, NEW_I = 0x20, TCP_PUSH_BIT = 0x10, NEW_S = 0x08, NEW_A = 0x04,
	NEW_W = 0x02, NEW_U = 0x01,
	SPECIAL_I = NEW_S | NEW_W | NEW_U,
	SPECIAL_D = NEW_S | NEW_A | NEW_W | NEW_U,
	SPECIALS_MASK = NEW_S | NEW_A | NEW_W | NEW_U,
};

enum : uint16_t { SLF_TOSS = 0x1 };

struct vj_slot {
	struct vj_slot *cs_next;
	uint16_t cs_hlen;
	uint8_t	cs_id;
	uint8_t	cs_filler;
	union {
		uint8_t	csu_hdr[MAX_HDR];
		uint32_t csu_align;
	} cs_u;
};

struct slcompress {
	struct vj_slot *last_cs;
	uint8_t	last_recv;
	uint8_t	last_xmit;
	uint16_t flags;
	uint32_t sls_packets;
	uint32_t sls_compressed;
	uint32_t sls_searches;
	uint32_t sls_misses;
	uint32_t sls_uncompressedin;
	uint32_t sls_compressedin;
	uint32_t sls_errorin;
	uint32_t sls_tossed;
	struct vj_slot tstate[MAX_STATES];
	struct vj_slot rstate[MAX_STATES];
};

void	sl_compress_init(struct slcompress *);
// max_state: -1 (all sixteen, statistics cleared) or 0..15; anything else EINVAL.
int	sl_compress_setup(struct slcompress *, int);
u_int	sl_compress_tcp(struct mbuf *, struct ip *, struct slcompress *, int);
int	sl_uncompress_tcp_core(const uint8_t *, int, int, u_int, struct slcompress *, uint8_t **,
	    u_int *);
int	sl_uncompress_tcp(uint8_t **, int, u_int, struct slcompress *);

#endif
