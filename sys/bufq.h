#ifndef _SYS_BUFQ_H_
#define _SYS_BUFQ_H_

// Buffer queues: the pending transfers of a disk driver, ordered by a
// strategy chosen by name or priority.

#include "sys/types.h"
#include "sys/link_set.h"

struct buf;
struct bufq_state;

// Sort order in the low bits of the flags.
inline constexpr int BUFQ_SORT_RAWBLOCK = 0x0001;
inline constexpr int BUFQ_SORT_CYLINDER = 0x0002;
inline constexpr int BUFQ_SORT_MASK = 0x000f;
inline constexpr int BUFQ_EXACT = 0x0010;
#define BUFQ_STRAT_ANY	nullptr
inline constexpr int BUFQ_STRATNAMELEN = 32;

struct bufq_strat {
	const char *bs_name;
	void	(*bs_initfn)(struct bufq_state *);
	int	bs_prio;
};

struct bufq_state {
	void	(*bq_put)(struct bufq_state *, struct buf *);
	struct buf *(*bq_get)(struct bufq_state *, int);
	struct buf *(*bq_cancel)(struct bufq_state *, struct buf *);
	void	(*bq_fini)(struct bufq_state *);
	void	*bq_private;
	int	bq_flags;
	const struct bufq_strat *bq_strat;
};

// A strategy that keeps one list in bq_private: taking from its head,
// cancelling, and setting it up and releasing it (bufq_fcfs.cc).
struct buf *bufq_list_get(struct bufq_state *, int);
struct buf *bufq_list_cancel(struct bufq_state *, struct buf *);
void bufq_list_init(struct bufq_state *);
void bufq_list_fini(struct bufq_state *);

#define BUFQ_DEFINE(name, prio, initfn)                                       \
	static const struct bufq_strat bufq_strat_##name = { #name, initfn, prio }; \
	__link_set_add_rodata(bufq_strats, bufq_strat_##name)

int	bufq_alloc(struct bufq_state **, const char *, int);
void	bufq_drain(struct bufq_state *);
void	bufq_free(struct bufq_state *);
void	bufq_put(struct bufq_state *, struct buf *);
struct buf *bufq_get(struct bufq_state *);
struct buf *bufq_peek(struct bufq_state *);
struct buf *bufq_cancel(struct bufq_state *, struct buf *);
void	bufq_move(struct bufq_state *, struct bufq_state *);
const char *bufq_getstrategyname(struct bufq_state *);
void	bufq_init(void);

// A before b in the queue's sort order.
bool	buf_inorder(const struct buf *, const struct buf *, int);

// The names of the strategies, space-separated, NUL-ended; the full length
// in *lenp even when the buffer is short.
int	bufq_strategies(char *, size_t *);

#endif
