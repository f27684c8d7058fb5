// Which units of the failed column are rebuilt: only a window of units is
// tracked sector by sector, so the map stays small on any component size.

#include "dev/raidframe/rf_recon.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/pool.h"

namespace {

void
rf_map_lock(ReconMap *m)
{
	mutex_enter(&m->mapMutex);
	while (m->mapLock)
		cv_wait(&m->mapCond, &m->mapMutex);
	m->mapLock = 1;
	mutex_exit(&m->mapMutex);
}

void
rf_map_unlock(ReconMap *m)
{
	mutex_enter(&m->mapMutex);
	m->mapLock = 0;
	cv_broadcast(&m->mapCond);
	mutex_exit(&m->mapMutex);
}

ReconMapRange *
rf_range(uint64_t start, uint64_t stop)
{
	auto *p = (ReconMapRange *)rf_pool_zget(&rf_pools.reconrange, sizeof(ReconMapRange));
	p->startSector = start;
	p->stopSector = stop;
	return p;
}

void
rf_free_ranges(ReconMapRange *p)
{
	while (p != nullptr) {
		ReconMapRange *n = p->next;
		pool_put(&rf_pools.reconrange, p);
		p = n;
	}
}

} // namespace

ReconMap *
rf_MakeReconMap(RaidArray *r, uint64_t sectorsPerUnit, uint64_t sectorsPerDisk,
    uint64_t spareUnits)
{
	auto *m = (ReconMap *)kmem_zalloc(sizeof(ReconMap), KM_SLEEP);
	m->sectorsPerUnit = sectorsPerUnit;
	m->sectorsInDisk = sectorsPerDisk;
	uint64_t su = r->layout.stripeUnitsPerReconUnit ? r->layout.stripeUnitsPerReconUnit : 1;
	m->totalUnits = r->layout.stripeUnitsPerDisk / su;
	m->spareUnits = spareUnits;
	m->unitsLeft = (int64_t)(m->totalUnits - spareUnits);
	m->lowUnit = 0;
	m->highUnit = RECONMAP_WINDOW - 1;
	m->windowHead = 0;
	m->windowSize = RECONMAP_WINDOW;
	m->unitStatus = (ReconMapRange **)kmem_zalloc(sizeof(ReconMapRange *) * m->windowSize,
	    KM_SLEEP);
	m->unit = r->raidid;
	mutex_init(&m->mapMutex, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&m->mapCond, "reconupdate");
	return m;
}

void
rf_FreeReconMap(ReconMap *m)
{
	for (uint64_t i = 0; i < m->windowSize; i++)
		if (m->unitStatus[i] != RU_ALL)
			rf_free_ranges(m->unitStatus[i]);
	cv_destroy(&m->mapCond);
	mutex_destroy(&m->mapMutex);
	kmem_free(m->unitStatus, sizeof(ReconMapRange *) * m->windowSize);
	kmem_free(m, sizeof(*m));
}

void
rf_ReconMapUpdate(RaidArray *, ReconMap *m, uint64_t start, uint64_t stop)
{
	rf_map_lock(m);
	while (start <= stop) {
		uint64_t u = start / m->sectorsPerUnit;
		uint64_t first = u * m->sectorsPerUnit;
		uint64_t last = first + m->sectorsPerUnit - 1;
		// Sliding forgets the oldest slots: their units count as rebuilt.
		while (u > m->highUnit) {
			if (m->unitStatus[m->windowHead] != RU_ALL)
				rf_free_ranges(m->unitStatus[m->windowHead]);
			m->unitStatus[m->windowHead] = nullptr;
			m->lowUnit++;
			m->highUnit++;
			m->windowHead = m->windowHead + 1 == m->windowSize ? 0 : m->windowHead + 1;
		}
		uint64_t slot = u - m->lowUnit + m->windowHead;
		if (slot >= m->windowSize)
			slot -= m->windowSize;
		if (u < m->lowUnit || slot >= m->windowSize) {
			printf("raid%d: ru is bogus %llu%llu%llu%llu%llu\n", m->unit,
			    (unsigned long long)u, (unsigned long long)slot,
			    (unsigned long long)m->windowHead, (unsigned long long)m->lowUnit,
			    (unsigned long long)m->highUnit);
			panic("bogus ru in reconmap");
		}
		uint64_t end = stop < last ? stop : last;
		ReconMapRange *head = m->unitStatus[slot];
		if (head != RU_ALL) {
			ReconMapRange *n = rf_range(start, end);
			if (head == nullptr || head->startSector > start) {
				n->next = head;
				head = n;
			} else {
				ReconMapRange *p = head;
				while (p->next != nullptr && p->next->startSector < start)
					p = p->next;
				n->next = p->next;
				p->next = n;
			}
			for (ReconMapRange *p = head; p != nullptr && p->next != nullptr;) {
				ReconMapRange *q = p->next;
				if (p->stopSector + 1 >= q->startSector) {
					if (q->stopSector > p->stopSector)
						p->stopSector = q->stopSector;
					p->next = q->next;
					pool_put(&rf_pools.reconrange, q);
				} else
					p = q;
			}
			if (head->startSector == first && head->stopSector == last) {
				rf_free_ranges(head);
				head = RU_ALL;
				m->unitsLeft--;
			}
			m->unitStatus[slot] = head;
		}
		start = end + 1;
	}
	rf_map_unlock(m);
}

int
rf_CheckRUReconstructed(ReconMap *m, uint64_t sector)
{
	uint64_t u = sector / m->sectorsPerUnit;
	if (u < m->lowUnit)
		return 1;
	if (u > m->highUnit)
		return 0;
	uint64_t slot = u - m->lowUnit + m->windowHead;
	if (slot >= m->windowSize)
		slot -= m->windowSize;
	return m->unitStatus[slot] == RU_ALL ? 1 : 0;
}

int64_t
rf_UnitsLeftToReconstruct(ReconMap *m)
{
	return m->unitsLeft;
}
