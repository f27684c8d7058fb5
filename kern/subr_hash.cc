// Hash-table allocation: bucket arrays sized to a power of two.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/queue.h"
#include "sys/kmem.h"
#include "sys/hash.h"

namespace {

// A list or singly linked list head is one pointer; a tail queue head two.
size_t
hash_elemsize(int htype)
{
	switch (htype) {
	case HASH_LIST:
	case HASH_SLIST:
		return sizeof(void *);
	case HASH_TAILQ:
		return 2 * sizeof(void *);
	default:
		return 0;
	}
}

struct hash_tailq_head {
	void	*tqh_first;
	void	**tqh_last;
};

} // namespace

void *
hashinit(u_int elements, int htype, bool waitok, u_long *hashmask)
{
	if (elements == 0)
		panic("hashinit: bad cnt");
	size_t esize = hash_elemsize(htype);
	if (esize == 0)
		panic("hashinit: invalid table type");

	// Rounding up to a power of two lets a caller pick a bucket with hash & mask: 100 elements
	// give 128 buckets and mask 127. The 2^31 limit ends the loop before the shift could wrap a
	// 32-bit u_long to zero.
	u_long hashsize = 1;
	u_long limit = MIN(elements, 1UL << 31);
	while (hashsize < limit)
		hashsize <<= 1;

	void *p = kmem_alloc(hashsize * esize, waitok ? KM_SLEEP : KM_NOSLEEP);
	if (p == nullptr)
		return nullptr;
	if (htype == HASH_TAILQ) {
		struct hash_tailq_head *h = (struct hash_tailq_head *)p;
		for (u_long i = 0; i < hashsize; i++) {
			h[i].tqh_first = nullptr;
			// Tail insertion writes through tqh_last, so an empty head must point at its own
			// tqh_first and not hold null.
			h[i].tqh_last = &h[i].tqh_first;
		}
	} else {
		void **h = (void **)p;
		for (u_long i = 0; i < hashsize; i++)
			h[i] = nullptr;
	}
	*hashmask = hashsize - 1;
	return p;
}

void
hashdone(void *hashtbl, int htype, u_long hashmask)
{
	size_t esize = hash_elemsize(htype);
	if (esize == 0)
		panic("hashdone: invalid table type");
	// The mask plus one restores the bucket count, so htype and hashmask must be the ones hashinit
	// worked with.
	kmem_free(hashtbl, esize * (hashmask + 1));
}
