// The second quota format's records: a fresh header block, free-list
// growth by whole blocks, record copies and the limit test.

#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/quota2.h"

// Free entries form a list stored in the quota blocks themselves: its links are offsets on the
// same scale as baseoff, not pointers, and its head sits in the header. quota2_create_blk0 zeroes
// block 0, which empties that list, then has quota2_addfreeq2e push the rest of the block onto it,
// so the last entry pushed is the first on the list. The record copies and the limit test leave
// the list alone.
int
quota2_addfreeq2e(struct quota2_header *q2h, void *bp, uint64_t baseoff, uint64_t bsize, int)
{
	const uint64_t first = baseoff & (bsize - 1);
	if (first >= bsize)
		return 0;
	const int n = (int)((bsize - first) / sizeof(struct quota2_entry));
	uint8_t *blk = (uint8_t *)bp;
	for (int i = 0; i < n; i++) {
		struct quota2_entry *q2e =
		    (struct quota2_entry *)(blk + first + sizeof(struct quota2_entry) * (uint64_t)i);
		q2e->q2e_next = q2h->q2h_free;
		q2h->q2h_free = baseoff + sizeof(struct quota2_entry) * (uint64_t)i;
	}
	return n;
}

int
quota2_create_blk0(uint64_t bsize, void *bp, int shift, int type, int ns)
{
	memset(bp, 0, (size_t)bsize);
	struct quota2_header *q2h = (struct quota2_header *)bp;
	q2h->q2h_magic_number = Q2_HEAD_MAGIC;
	q2h->q2h_type = (uint8_t)type;
	q2h->q2h_hash_shift = (uint8_t)shift;
	// The size must fit 16 bits: shift 6 gives 64, while shift 16 would store 0.
	q2h->q2h_hash_size = (uint16_t)(1u << shift);
	for (int i = 0; i < N_QL; i++) {
		struct quota2_val *v = &q2h->q2h_defentry.q2e_val[i];
		v->q2v_hardlimit = Q2V_NOLIMIT;
		v->q2v_softlimit = Q2V_NOLIMIT;
		v->q2v_cur = 0;
		v->q2v_time = 0;
		v->q2v_grace = Q2_DEFAULT_GRACE;
	}
	return quota2_addfreeq2e(q2h, bp, quota2_blk0_first((unsigned)shift), bsize, ns);
}

void
quota2_ufs_rwq2v(const struct quota2_val *s, struct quota2_val *d, int)
{
	d->q2v_hardlimit = s->q2v_hardlimit;
	d->q2v_softlimit = s->q2v_softlimit;
	d->q2v_cur = s->q2v_cur;
	d->q2v_time = s->q2v_time;
	d->q2v_grace = s->q2v_grace;
}

// The link q2e_next is not copied, so d keeps its place in whatever list holds it.
void
quota2_ufs_rwq2e(const struct quota2_entry *s, struct quota2_entry *d, int ns)
{
	for (int i = 0; i < N_QL; i++)
		quota2_ufs_rwq2v(&s->q2e_val[i], &d->q2e_val[i], ns);
	d->q2e_uid = s->q2e_uid;
}

// With soft 100 and hard 120, adding 20 to 90 gives 110: allowed, with QL_F_CROSS marking the step
// over the soft limit. Adding 5 to 110 leaves the expiry time to decide.
int
quota_check_limit(uint64_t cur, uint64_t change, uint64_t soft, uint64_t hard, int64_t expire,
    int64_t now)
{
	const uint64_t n = cur + change;
	if (n > hard)
		return QL_S_DENY_HARD | (cur > soft ? 0 : QL_F_CROSS);
	if (n <= soft)
		return QL_S_ALLOW_OK;
	if (cur > soft)
		return expire < now ? QL_S_DENY_GRACE : QL_S_ALLOW_SOFT;
	return QL_S_ALLOW_SOFT | QL_F_CROSS;
}
