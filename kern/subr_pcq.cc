// Producer/consumer queue. Producers claim a slot by advancing the
// producer index with compare-and-swap and only then write it, so the
// consumer takes an empty slot under a claimed index as "not yet".

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/pcq.h"

// The index word sits a cache line away from the size so that producers
// and the consumer do not fight over one line.
struct pcq {
	uint32_t	 pcq_nitems;
	uint8_t		 pcq_pad1[60];
	volatile uint32_t pcq_pc;	// producer index low 16 bits, consumer high
	uint8_t		 pcq_pad2[60];
	void *volatile	 pcq_items[];
};
static_assert(offsetof(struct pcq, pcq_pc) == 64);
static_assert(offsetof(struct pcq, pcq_items) == 128);

static inline void
pcq_split(uint32_t v, u_int *prod, u_int *cons)
{
	*prod = v & 0xffff;
	*cons = v >> 16;
}

static inline uint32_t
pcq_combine(u_int prod, u_int cons)
{
	return (cons << 16) | prod;
}

static inline u_int
pcq_advance(const pcq_t *pcq, u_int idx)
{
	return ++idx == pcq->pcq_nitems ? 0 : idx;
}

static inline size_t
pcq_size(size_t nitems)
{
	return offsetof(struct pcq, pcq_items) + nitems * sizeof(void *);
}

pcq_t *
pcq_create(size_t nitems, km_flag_t kmflags)
{
	KASSERT(nitems > 0 && nitems < 0x10000);

	pcq_t *pcq = (pcq_t *)kmem_zalloc(pcq_size(nitems), kmflags);
	if (pcq == nullptr)
		return nullptr;
	pcq->pcq_nitems = (uint32_t)nitems;
	return pcq;
}

void
pcq_destroy(pcq_t *pcq)
{
	kmem_free(pcq, pcq_size(pcq->pcq_nitems));
}

size_t
pcq_maxitems(pcq_t *pcq)
{
	return pcq->pcq_nitems;
}

bool
pcq_put(pcq_t *pcq, void *item)
{
	KASSERT(item != nullptr);

	uint32_t v, nv;
	u_int prod, cons;
	do {
		v = pcq->pcq_pc;
		pcq_split(v, &prod, &cons);
		u_int next = pcq_advance(pcq, prod);
		if (next == cons)
			return false;
		nv = pcq_combine(next, cons);
	} while (atomic_cas_32(&pcq->pcq_pc, v, nv) != v);

	membar_sync();
	pcq->pcq_items[prod] = item;
	return true;
}

void *
pcq_peek(pcq_t *pcq)
{
	u_int prod, cons;

	pcq_split(pcq->pcq_pc, &prod, &cons);
	return prod == cons ? nullptr : pcq->pcq_items[cons];
}

void *
pcq_get(pcq_t *pcq)
{
	uint32_t v = pcq->pcq_pc;
	u_int prod, cons;

	pcq_split(v, &prod, &cons);
	if (prod == cons)
		return nullptr;
	void *item = pcq->pcq_items[cons];
	if (item == nullptr)
		return nullptr;
	pcq->pcq_items[cons] = nullptr;
	membar_sync();

	// Only producers move the producer index meanwhile.
	uint32_t nv = pcq_combine(prod, pcq_advance(pcq, cons));
	while (atomic_cas_32(&pcq->pcq_pc, v, nv) != v) {
		v = pcq->pcq_pc;
		u_int p2, c2;
		pcq_split(v, &p2, &c2);
		nv = pcq_combine(p2, pcq_advance(pcq, c2));
	}
	return item;
}
