// Selective acknowledgements: the sender's scoreboard of holes the peer is
// missing, the pending D-SACK block and the count of blocks to send.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"

// Output is a separate file; the scoreboard's own test runs without it.
#pragma weak tcp_output

int tcp_sack_tp_maxholes = 32;
int tcp_sack_globalmaxholes = 1024;
int tcp_sack_globalholes;
struct pool sackhole_pool;

namespace {

// Links the hole in behind after, or at the tail when that is null; the caller picks the place
// that keeps sequence order. Returns null at either limit or when the pool is empty.
struct sackhole *
sack_inserthole(struct tcpcb *tp, tcp_seq start, tcp_seq end, struct sackhole *after)
{
	if (tp->snd_numholes >= tcp_sack_tp_maxholes ||
	    tcp_sack_globalholes >= tcp_sack_globalmaxholes)
		return nullptr;
	auto *h = (struct sackhole *)pool_get(&sackhole_pool, PR_NOWAIT);
	if (h == nullptr)
		return nullptr;
	memset(h, 0, sizeof(*h));
	tp->snd_numholes++;
	tcp_sack_globalholes++;
	h->start = h->rxmit = start;
	h->end = end;
	if (after != nullptr)
		TAILQ_INSERT_AFTER(&tp->snd_holes, after, h, sackhole_q);
	else
		TAILQ_INSERT_TAIL(&tp->snd_holes, h, sackhole_q);
	return h;
}

// The successor is read before the hole returns to the pool, so loops can remove while walking.
struct sackhole *
sack_removehole(struct tcpcb *tp, struct sackhole *h)
{
	struct sackhole *next = TAILQ_NEXT(h, sackhole_q);
	TAILQ_REMOVE(&tp->snd_holes, h, sackhole_q);
	tp->snd_numholes--;
	tcp_sack_globalholes--;
	pool_put(&sackhole_pool, h);
	return next;
}

tcp_seq
seq_max(tcp_seq a, tcp_seq b)
{
	return seq_gt(a, b) ? a : b;
}
tcp_seq
seq_min(tcp_seq a, tcp_seq b)
{
	return seq_lt(a, b) ? a : b;
}

} // namespace

void
tcp_sack_init(void)
{
	pool_init(&sackhole_pool, sizeof(struct sackhole), 0, 0, 0, "sackholepl", nullptr,
	    IPL_SOFTNET);
}

// One D-SACK is pending at a time: a newer one overwrites it, and tcp_output clears the flag once
// the block is in an option.
void
tcp_new_dsack(struct tcpcb *tp, tcp_seq seq, uint32_t len)
{
	if (!(tp->t_flags & TF_WILL_SACK))
		return;
	tp->rcv_dsack_block[0] = seq;
	tp->rcv_dsack_block[1] = seq + len;
	tp->rcv_sack_flags |= TCPSACK_HAVED;
}

void
tcp_sack_option(struct tcpcb *tp, const struct tcphdr *th, const uint8_t *cp, int optlen)
{
	const tcp_seq ack = ntohl(th->th_ack);
	// A valid length is 2 plus 8 per block: 10, 18, 26 or 34. An ACK outside snd_una..snd_max is
	// ignored.
	if (!(tp->t_flags & TF_WILL_SACK) || !(th->th_flags & TH_ACK) || optlen < 10 ||
	    optlen % 8 != 2 || tcp_sack_tp_maxholes == 0 || tcp_sack_globalmaxholes == 0 ||
	    seq_lt(ack, tp->snd_una) || seq_gt(ack, tp->snd_max))
		return;
	struct { tcp_seq left, right; } blk[4];
	int n = 0;
	const int nblk = optlen / 8 < 4 ? optlen / 8 : 4;
	for (int i = 0; i < nblk; i++) {
		const uint8_t *b = cp + 2 + 8 * i;
		const tcp_seq l = (tcp_seq)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
		const tcp_seq r = (tcp_seq)b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7];
		// Skips blocks the ACK already covers, such as D-SACK reports on old data, and blocks that
		// are empty or reach past snd_max.
		if (seq_leq(r, ack) || seq_gt(r, tp->snd_max) || seq_leq(r, l))
			continue;
		// Sorts by left edge as blocks arrive; with blocks and holes both ascending, cur need not
		// go back between blocks.
		int j = n++;
		for (; j > 0 && seq_gt(blk[j - 1].left, l); j--)
			blk[j] = blk[j - 1];
		blk[j].left = l;
		blk[j].right = r;
	}
	struct sackhole *cur = TAILQ_FIRST(&tp->snd_holes);
	for (int i = 0; i < n; i++) {
		const tcp_seq left = blk[i].left, right = blk[i].right;
		if (seq_geq(right, tp->snd_fack))
			tp->snd_fack = right;
		if (TAILQ_EMPTY(&tp->snd_holes)) {
			// ACK 1000 with block 3000-4000 makes hole 1000-3000 and sets rcv_lastsack to 4000.
			if ((cur = sack_inserthole(tp, ack, left, nullptr)) == nullptr)
				return;
			tp->rcv_lastsack = right;
			continue;
		}
		while (cur != nullptr && seq_gt(right, cur->start)) {
			if (seq_geq(left, cur->end)) {
				cur = TAILQ_NEXT(cur, sackhole_q);
				continue;
			}
			// On hole 1000-3000, block 1000-1500 leaves 1500-3000 and block 2500-3000 leaves
			// 1000-2500; rxmit is kept within the new bounds.
			if (seq_leq(left, cur->start)) {
				if (seq_geq(right, cur->end))
					cur = sack_removehole(tp, cur);
				else {
					cur->start = right;
					cur->rxmit = seq_max(cur->rxmit, cur->start);
				}
			} else if (seq_geq(right, cur->end)) {
				cur->end = left;
				cur->rxmit = seq_min(cur->rxmit, cur->end);
				cur = TAILQ_NEXT(cur, sackhole_q);
			} else {
				// Block 1500-2000 splits hole 1000-3000. With rxmit at 2500, the first part counts
				// as fully resent and the second continues at 2500. Inserting comes first, so a
				// failure leaves the hole whole.
				struct sackhole *h = sack_inserthole(tp, right, cur->end, cur);
				if (h == nullptr)
					return;
				h->rxmit = seq_max(cur->rxmit, right);
				cur->end = left;
				cur->rxmit = seq_min(cur->rxmit, left);
				cur = h;
			}
			break;
		}
		// Data between the highest block so far and this one is missing too: with rcv_lastsack
		// 4000, block 5000-6000 appends hole 4000-5000.
		if (seq_lt(tp->rcv_lastsack, left) &&
		    sack_inserthole(tp, tp->rcv_lastsack, left, nullptr) == nullptr)
			return;
		if (seq_lt(tp->rcv_lastsack, right))
			tp->rcv_lastsack = right;
	}
}

// Drops what the cumulative ACK covers: ACK 2000 removes hole 1000-1500 and trims 1800-2500 to
// 2000-2500.
void
tcp_del_sackholes(struct tcpcb *tp, const struct tcphdr *th)
{
	const tcp_seq lastack = seq_max(ntohl(th->th_ack), tp->snd_una);
	struct sackhole *h = TAILQ_FIRST(&tp->snd_holes);
	while (h != nullptr && seq_leq(h->end, lastack))
		h = sack_removehole(tp, h);
	if (h != nullptr && seq_lt(h->start, lastack)) {
		h->start = lastack;
		h->rxmit = seq_max(h->rxmit, h->start);
	}
}

void
tcp_free_sackholes(struct tcpcb *tp)
{
	struct sackhole *h = TAILQ_FIRST(&tp->snd_holes);
	while (h != nullptr)
		h = sack_removehole(tp, h);
	KASSERT(tp->snd_numholes == 0);
}

// Finds the first hole with bytes left to resend and counts the bytes resent from the holes up to
// it. If 1000-2000 is done and 3000-4000 untouched, that is the second hole and 1000.
struct sackhole *
tcp_sack_output(struct tcpcb *tp, int *sack_bytes_rexmt)
{
	*sack_bytes_rexmt = 0;
	if (!(tp->t_flags & TF_WILL_SACK))
		return nullptr;
	struct sackhole *h;
	TAILQ_FOREACH(h, &tp->snd_holes, sackhole_q) {
		*sack_bytes_rexmt += (int)(h->rxmit - h->start);
		if (seq_lt(h->rxmit, h->end) && !seq_lt(h->rxmit, tp->snd_una))
			return h;
	}
	return nullptr;
}

// Keeps a resend off data the peer holds. With holes 1000-2000 and 3000-4000 and rcv_lastsack
// 5000, snd_nxt 1500 stays, 2500 moves to 3000 and 4200 to 5000.
void
tcp_sack_adjust(struct tcpcb *tp)
{
	struct sackhole *cur = TAILQ_FIRST(&tp->snd_holes);
	if (cur == nullptr || seq_geq(tp->snd_nxt, tp->rcv_lastsack))
		return;
	for (; cur != nullptr; cur = TAILQ_NEXT(cur, sackhole_q)) {
		if (seq_lt(tp->snd_nxt, cur->end))
			return;
		struct sackhole *next = TAILQ_NEXT(cur, sackhole_q);
		if (next == nullptr)
			break;
		if (seq_lt(tp->snd_nxt, next->start)) {
			tp->snd_nxt = next->start;
			return;
		}
	}
	tp->snd_nxt = tp->rcv_lastsack;
}

int
tcp_sack_numblks(const struct tcpcb *tp)
{
	if (!(tp->t_flags & TF_WILL_SACK))
		return 0;
	const int n = tp->t_segqlen + ((tp->rcv_sack_flags & TCPSACK_HAVED) ? 1 : 0);
	return n < 3 ? n : 3;
}

void
tcp_sack_newack(struct tcpcb *tp, const struct tcphdr *th)
{
	if (tp->t_partialacks < 0) {
		tp->t_dupacks = 0;
		return;
	}
	const tcp_seq ack = ntohl(th->th_ack);
	if (seq_lt(ack, tp->snd_recover)) {
		tp->t_partialacks++;
		callout_stop(&tp->t_timer[TCPT_REXMT]);
		tp->t_rtttime = 0;
		// Measures the newly acknowledged data, so the caller must not have advanced snd_una yet.
		const u_long segs = tp->t_segsz && (ack - tp->snd_una) / tp->t_segsz > 2 ? 2 : 1;
		int r = 0;
		(void)tcp_sack_output(tp, &r);
		// The window becomes what recovery has used plus one or two segments; tcp_output subtracts
		// the same two amounts, which leaves room for just those segments.
		tp->snd_cwnd = (u_long)r + (tp->snd_nxt - tp->sack_newdata) + segs * tp->t_segsz;
		tp->t_flags |= TF_ACKNOW;
		if (tcp_output != nullptr)
			(void)tcp_output(tp);
		return;
	}
	const u_long d = tp->snd_max - ack;
	// Recovery ends. With little in flight the window is that plus one segment, which avoids a
	// burst: 3000 bytes out, 1460-byte segments and a threshold of 8000 give 4460.
	tp->snd_cwnd = d < tp->snd_ssthresh ? d + tp->t_segsz : tp->snd_ssthresh;
	tp->t_partialacks = -1;
	tp->t_dupacks = 0;
	if (seq_gt(ack, tp->snd_fack))
		tp->snd_fack = ack;
}

// For the debugger: the scoreboard as it stands.
void
sack_dump(const struct tcpcb *tp)
{
	printf("snd_una=%u, snd_max=%u\n", tp->snd_una, tp->snd_max);
	printf("rcv_lastsack=%u, snd_fack=%u\n", tp->rcv_lastsack, tp->snd_fack);
	printf("numholes=%d\n", tp->snd_numholes);
	const struct sackhole *h;
	TAILQ_FOREACH(h, &tp->snd_holes, sackhole_q)
		printf("\t%u-%u, rxmit=%u\n", h->start, h->end, h->rxmit);
}
