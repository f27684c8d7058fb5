// Cursor records over mbuf chains: a builder that appends to the end of a
// growing chain and a parser that reads received records from the front.
#ifndef _NETSMB_MCHAIN_H_
#define _NETSMB_MCHAIN_H_

#include "sys/types.h"

// Declares the state and calls for building one mbuf chain and for parsing another. Calls starting
// with mb_ work on an mbchain, those starting with md_ on an mdchain. Both records hold a chain
// head and a current mbuf, so a position survives from one call to the next.
struct mbuf;
struct uio;
// Declared early because mb_copy_t takes the very record that stores it.
struct mbchain;

// Copy kinds of the bulk transfers.
enum : int {
	// Unscoped with int beneath, so a kind passes straight into an int parameter.
	MB_COPY_SYSTEM = 0,
	MB_COPY_USER = 1,
	MB_COPY_INLINE = 2,
	MB_COPY_ZERO = 3,
	MB_COPY_CUSTOM = 4,
};

// No separate argument is passed; a copier reaches mb_copyarg through the record.
typedef int mb_copy_t(struct mbchain *, const char *, char *, size_t);

struct mbchain {
	struct mbuf *mb_top;
	struct mbuf *mb_cur;
	int	mb_left;
	int	mb_count;
	mb_copy_t *mb_copier;
	void	*mb_copyarg;
};

struct mdchain {
	struct mbuf *md_top;
	struct mbuf *md_cur;
	// An address rather than an offset, so it goes stale if the bytes it points at are moved or
	// freed.
	uint8_t	*md_pos;
};

int	mb_init(struct mbchain *);
void	mb_initm(struct mbchain *, struct mbuf *);
void	mb_done(struct mbchain *);
struct mbuf *mb_detach(struct mbchain *);
int	mb_fixhdr(struct mbchain *);
void	*mb_reserve(struct mbchain *, size_t);
int	mb_put_mem(struct mbchain *, const char *, size_t, int);
int	mb_put_uint8(struct mbchain *, uint8_t);
int	mb_put_uint16be(struct mbchain *, uint16_t);
int	mb_put_uint16le(struct mbchain *, uint16_t);
int	mb_put_uint32be(struct mbchain *, uint32_t);
int	mb_put_uint32le(struct mbchain *, uint32_t);
int	mb_put_int64be(struct mbchain *, int64_t);
int	mb_put_int64le(struct mbchain *, int64_t);
int	mb_put_mbuf(struct mbchain *, struct mbuf *);
int	mb_put_uio(struct mbchain *, struct uio *, int);

int	md_init(struct mdchain *);
void	md_initm(struct mdchain *, struct mbuf *);
void	md_done(struct mdchain *);
void	md_append_record(struct mdchain *, struct mbuf *);
int	md_next_record(struct mdchain *);
int	md_get_mem(struct mdchain *, char *, size_t, int);
int	md_get_uint8(struct mdchain *, uint8_t *);
int	md_get_uint16(struct mdchain *, uint16_t *);
int	md_get_uint16le(struct mdchain *, uint16_t *);
int	md_get_uint16be(struct mdchain *, uint16_t *);
int	md_get_uint32(struct mdchain *, uint32_t *);
int	md_get_uint32le(struct mdchain *, uint32_t *);
int	md_get_uint32be(struct mdchain *, uint32_t *);
int	md_get_int64(struct mdchain *, int64_t *);
int	md_get_int64le(struct mdchain *, int64_t *);
int	md_get_int64be(struct mdchain *, int64_t *);
int	md_get_mbuf(struct mdchain *, int, struct mbuf **);
int	md_get_uio(struct mdchain *, struct uio *, int);

#endif
