// Buffer queues: allocation by strategy name or priority, and the
// operations that go through the strategy's table.

#include "sys/bufq.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/once.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

// Picks a disk queue strategy from a link set and forwards queue operations to it. bufq_alloc
// chooses the strategy, records it with the sort flags and lets its init function set up the
// state; put, get, peek and cancel then go through the function pointers in that state. A queue
// must be emptied, by bufq_drain or bufq_move for instance, before bufq_free. The first allocation
// also creates the sysctl nodes that list the strategies.
__link_set_decl(bufq_strats, const struct bufq_strat);

static void bufq_dummy_init(struct bufq_state *) {}
// Keeps the set present in kernels that configure no strategy.
static const struct bufq_strat bufq_strat_dummy = { "dummy", bufq_dummy_init, 0 };
__link_set_add_rodata(bufq_strats, bufq_strat_dummy);

static int
sysctl_kern_bufq_strategies(SYSCTLFN_ARGS)
{
	(void)name;
	(void)namelen;
	(void)newlen;
	(void)oname;
	(void)rnode;
	// The list is read-only, so any attempt to set it is refused before anything is copied.
	if (newp != nullptr)
		return EPERM;
	char buf[128];
	size_t len = sizeof(buf);
	bufq_strategies(buf, &len);
	int error = 0;
	if (oldp != nullptr) {
		size_t n = len <= *oldlenp ? len : *oldlenp;
		error = sysctl_copyout(l, buf, oldp, n);
	}
	*oldlenp = len;
	return error;
}

void
bufq_init(void)
{
	const struct sysctlnode *node;
	// The first queue may come from a disk that attaches once the tree is
	// final, which takes no permanent node any more: the nodes are then
	// made plain, so the list is there either way.
	const int perm = (sysctl_root.sysctl_flags & CTLFLAG_PERMANENT) != 0 ? 0 : CTLFLAG_PERMANENT;
	sysctl_createv(nullptr, 0, nullptr, nullptr, perm, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	// The number of the new node is assigned at creation and is needed as the parent of the
	// "strategies" leaf, so a failure here ends the setup.
	if (sysctl_createv(nullptr, 0, nullptr, &node, perm, CTLTYPE_NODE, "bufq",
	    "buffer queue subtree", nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE, CTL_EOL) != 0)
		return;
	sysctl_createv(nullptr, 0, nullptr, nullptr, perm, CTLTYPE_STRING,
	    "strategies", "List of bufq strategies present", sysctl_kern_bufq_strategies, 0,
	    nullptr, 0, CTL_KERN, node->sysctl_num, CTL_CREATE, CTL_EOL);
}

bool
buf_inorder(const struct buf *a, const struct buf *b, int sortby)
{
	// A null buffer sorts last: a null b gives true, even when a is null too, and a null a against
	// a real b gives false.
	if (a == nullptr || b == nullptr)
		return b == nullptr;
	// Cylinder order decides first and the raw block number breaks ties. Equal positions give
	// false.
	if (sortby == BUFQ_SORT_CYLINDER) {
		if (a->b_cylinder != b->b_cylinder)
			return a->b_cylinder < b->b_cylinder;
	}
	return a->b_rawblkno < b->b_rawblkno;
}

int
bufq_alloc(struct bufq_state **bufqp, const char *name, int flags)
{
	static bool inited;
	if (!inited) {
		inited = true;
		bufq_init();
	}
	// BUFQ_EXACT makes sense only with a name to match.
	KASSERT((flags & BUFQ_EXACT) == 0 || name != BUFQ_STRAT_ANY);
	// Without a sort flag the queue sorts by raw block. Both sort flags at once reach the default
	// case and panic.
	switch (flags & BUFQ_SORT_MASK) {
	case 0:
		flags |= BUFQ_SORT_RAWBLOCK;
		break;
	case BUFQ_SORT_RAWBLOCK:
	case BUFQ_SORT_CYLINDER:
		break;
	default:
		panic("bufq_alloc: sort out of range");
	}

	const struct bufq_strat *chosen = nullptr;
	const struct bufq_strat *const *it;
	__link_set_foreach(it, bufq_strats) {
		const struct bufq_strat *s = *it;
		if (s == &bufq_strat_dummy)
			continue;
		// A name match ends the search whatever its priority. Until then the highest priority seen
		// is kept as a fallback, and on a tie the earlier entry stays.
		if (name != nullptr && strcmp(s->bs_name, name) == 0) {
			chosen = s;
			break;
		}
		if (chosen == nullptr || s->bs_prio > chosen->bs_prio)
			chosen = s;
	}
	if (chosen == nullptr)
		panic("bufq_alloc: no strategy");
	if (name != nullptr && strcmp(chosen->bs_name, name) != 0) {
		// With BUFQ_EXACT nothing has been allocated yet and *bufqp is left untouched; otherwise
		// the fallback is used.
		if (flags & BUFQ_EXACT)
			return ENOENT;
#ifdef DEBUG
		printf("bufq_alloc: '%s' is not available. using '%s'.\n", name,
		    chosen->bs_name);
#endif
	}
	struct bufq_state *bq = (struct bufq_state *)kmem_zalloc(sizeof(*bq), KM_SLEEP);
	bq->bq_flags = flags;
	bq->bq_strat = chosen;
	// The init function runs last, so it can rely on bq_flags and bq_strat; everything else is
	// still zero.
	chosen->bs_initfn(bq);
	*bufqp = bq;
	return 0;
}

void
bufq_put(struct bufq_state *bq, struct buf *bp)
{
	bq->bq_put(bq, bp);
}

struct buf *
bufq_get(struct bufq_state *bq)
{
	// The second argument tells the strategy whether to remove the buffer: 1 here, 0 in bufq_peek.
	return bq->bq_get(bq, 1);
}

struct buf *
bufq_peek(struct bufq_state *bq)
{
	return bq->bq_get(bq, 0);
}

struct buf *
bufq_cancel(struct bufq_state *bq, struct buf *bp)
{
	return bq->bq_cancel(bq, bp);
}

// Fails every queued buffer with EIO and its full byte count as residue, meaning nothing was
// transferred. Each is off the queue before biodone is called on it.
void
bufq_drain(struct bufq_state *bq)
{
	struct buf *bp;
	while ((bp = bufq_get(bq)) != nullptr) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
	}
}

void
bufq_free(struct bufq_state *bq)
{
	KASSERT(bufq_peek(bq) == nullptr);
	bq->bq_fini(bq);
	kmem_free(bq, sizeof(*bq));
}

// Buffers leave in the order src hands them out and are placed by dst's own strategy. The two
// queues must differ, or the loop would never run dry.
void
bufq_move(struct bufq_state *dst, struct bufq_state *src)
{
	struct buf *bp;
	while ((bp = bufq_get(src)) != nullptr)
		bufq_put(dst, bp);
}

const char *
bufq_getstrategyname(struct bufq_state *bq)
{
	return bq->bq_strat->bs_name;
}

int
bufq_strategies(char *buf, size_t *lenp)
{
	// A null buf gives a size of 0, so nothing is written and only the needed length is computed.
	size_t size = buf != nullptr ? *lenp : 0, len = 0;
	const struct bufq_strat *const *it;
	__link_set_foreach(it, bufq_strats) {
		const struct bufq_strat *s = *it;
		if (s == &bufq_strat_dummy)
			continue;
		size_t n = strlen(s->bs_name);
		if (len != 0) {
			if (len < size)
				buf[len] = ' ';
			len++;
		}
		if (len + n + 1 <= size)
			memcpy(buf + len, s->bs_name, n);
		len += n;
	}
	if (len < size)
		buf[len] = '\0';
	// The length includes the terminating null. For names of 4 and 8 characters it goes 4, 5 with
	// the space, 13, and finally 14.
	len++;
	*lenp = len;
	return 0;
}
