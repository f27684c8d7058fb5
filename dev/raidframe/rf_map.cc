// Cutting an access into stripe maps: per stripe the component runs of its
// data and parity, which of them sit on failed columns, and the range
// helpers the DAG builders use.

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_recon.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

namespace {

// Splits an access into one map per stripe, each with a list of data runs and, at levels that
// tolerate one failure, the matching parity runs. rf_MapAccess asks the layout for the home of
// each run, then sends runs of spared columns to the spare and notes those on failed ones.
// rf_MarkFailuresInASMList takes that census again for a finished map, and
// rf_CheckStripeForFailures looks at a stripe's data columns even where the access does not touch
// them. The range helpers compare runs by their offset inside a stripe unit, so a run must stay
// within one unit.
void
rf_ASMCheckStatus(RaidArray *r, PhysDiskAddr *pda, AccessStripeMap *asmap, int isParity)
{
	int s = r->Disks[pda->column].status;
	if (s == RF_COMP_SPARED) {
		pda->column = r->Disks[pda->column].spareCol;
	} else if (s == RF_COMP_FAILED || s == RF_COMP_RECONSTRUCTING) {
		if (isParity)
			asmap->numParityFailed++;
		else
			asmap->numDataFailed++;
		if (asmap->numFailedPDAs < RF_MAX_FAILED_PDA)
			asmap->failedPDAs[asmap->numFailedPDAs++] = pda;
	}
}

void
rf_ASMParityAdjust(RaidArray *r, PhysDiskAddr *par, uint64_t start, uint64_t end,
    AccessStripeMap *asmap)
{
	// Parity is cut down to the offsets the data touches. One data unit needs the same range of
	// parity. Two units with less than a unit of data between them touch its tail and its head,
	// leaving a gap. In other cases the whole parity unit stays.
	uint64_t S = r->layout.sectorsPerStripeUnit, x = start % S;
	if (asmap->numStripeUnitsAccessed == 1) {
		par->startSector += x;
		par->raidAddress += x;
		par->numSectors = asmap->physInfo->numSectors;
	} else if (asmap->numStripeUnitsAccessed == 2 && asmap->totalSectorsAccessed < S) {
		// The second run keeps the start of the parity unit, so it is copied before the first is
		// moved. With 64-sector units, addresses 50 to 79 give 14 sectors from offset 50 and 16
		// from offset 0.
		PhysDiskAddr *c = rf_AllocPDA();
		*c = *par;
		c->next = nullptr;
		par->next = c;
		par->startSector += x;
		par->raidAddress += x;
		par->numSectors = (start / S + 1) * S - start;
		c->numSectors = end - (end / S) * S;
	}
}

} // namespace

AccessStripeMapHeader *
rf_MapAccess(RaidArray *r, uint64_t addr, uint64_t num, uint8_t *buffer, int remap)
{
	RaidLayout *L = &r->layout;
	uint64_t E = addr + num;
	// The second test catches a sum that wrapped around. A length of zero passes and yields a
	// header with no stripes.
	if (E > r->totalSectors || E < addr) {
		printf("Unable to map access because offset (%d) was invalid\n", (int)addr);
		return nullptr;
	}
	uint64_t S = L->sectorsPerStripeUnit, D = L->dataSectorsPerStripe;
	AccessStripeMapHeader *hdr = rf_AllocAccessStripeMapHeader();
	AccessStripeMap **tail = &hdr->stripeMap;
	for (uint64_t a = addr; a < E;) {
		AccessStripeMap *m = rf_AllocAccessStripeMapComponent();
		// First address of the next stripe. With 192 data sectors per stripe, 100 sectors from 150
		// become 42 in stripe 0 and 58 in stripe 1.
		uint64_t se = (a / D + 1) * D;
		m->stripeID = a / D;
		m->raidAddress = a;
		m->endRaidAddress = se < E ? se : E;
		hdr->numStripes++;
		*tail = m;
		tail = &m->next;
		PhysDiskAddr **pt = &m->physInfo;
		// The loop moves a on, and the parity step still needs the stripe's first address.
		uint64_t start = a;
		while (a < m->endRaidAddress) {
			PhysDiskAddr *p = rf_AllocPDA();
			*pt = p;
			pt = &p->next;
			p->pdaType = 0;
			L->map->MapSector(r, a, &p->column, &p->startSector, remap);
			p->raidAddress = a;
			uint64_t ue = (a / S + 1) * S;
			if (ue > m->endRaidAddress)
				ue = m->endRaidAddress;
			p->numSectors = ue - a;
			rf_ASMCheckStatus(r, p, m, 0);
			// The buffer runs on across stripes, hence the offset from addr and not from the
			// stripe's start.
			p->bufPtr = buffer == nullptr ? nullptr :
			    buffer + ((a - addr) << r->logBytesPerSector);
			m->totalSectorsAccessed += p->numSectors;
			m->numStripeUnitsAccessed++;
			a = ue;
		}
		if (L->map->faultsTolerated == 1) {
			PhysDiskAddr *p = rf_AllocPDA();
			m->parityInfo = p;
			p->pdaType = 1;
			// Parity is mapped from the start of the unit, as a full unit; the adjustment then
			// adds the offset.
			uint64_t P = (start / S) * S;
			L->map->MapParity(r, P, &p->column, &p->startSector, remap);
			p->numSectors = S;
			p->raidAddress = P;
			// The status check may store this pointer in failedPDAs. The adjustment narrows the
			// same object in place, so the stored entry follows it.
			rf_ASMCheckStatus(r, p, m, 1);
			// A copy made by the adjustment shares the column already checked.
			rf_ASMParityAdjust(r, p, start, m->endRaidAddress, m);
		}
	}
	return hdr;
}

// Frees a whole chain of headers; null is an empty chain. failedPDAs is not walked, as its entries
// point into the two lists freed here.
void
rf_FreeAccessStripeMap(AccessStripeMapHeader *hdr)
{
	while (hdr != nullptr) {
		AccessStripeMapHeader *hn = hdr->next;
		for (AccessStripeMap *m = hdr->stripeMap; m != nullptr;) {
			AccessStripeMap *mn = m->next;
			PhysDiskAddr *lists[2] = {m->physInfo, m->parityInfo};
			for (PhysDiskAddr *l : lists)
				while (l != nullptr) {
					PhysDiskAddr *n = l->next;
					rf_FreePDA(l);
					l = n;
				}
			rf_FreeAccessStripeMapComponent(m);
			m = mn;
		}
		rf_FreeAccessStripeMapHeader(hdr);
		hdr = hn;
	}
}

namespace {

// fmt must take three ints: column, first sector and last sector, the last one included.
void
rf_print_run(const char *fmt, const PhysDiskAddr *p, int prbuf, const char *buffmt)
{
	printf(fmt, p->column, (int)p->startSector, (int)(p->startSector + p->numSectors - 1));
	if (prbuf)
		printf(buffmt, (unsigned long)(uintptr_t)p->bufPtr);
}

} // namespace

void
rf_PrintFullAccessStripeMap(const AccessStripeMapHeader *hdr, int prbuf)
{
	printf("%d stripes total\n", (int)hdr->numStripes);
	for (const AccessStripeMap *m = hdr->stripeMap; m != nullptr; m = m->next) {
		printf("Stripe %d (%d sectors), failures: %d data, %d parity: ", (int)m->stripeID,
		    (int)m->totalSectorsAccessed, m->numDataFailed, m->numParityFailed);
		if (m->parityInfo != nullptr) {
			rf_print_run("Parity [c%d s%d-%d", m->parityInfo, prbuf, " b0x%lx");
			if (m->parityInfo->next != nullptr)
				rf_print_run(", c%d s%d-%d", m->parityInfo->next, prbuf, " b0x%lx");
			printf("]\n\t");
		}
		int i = 0;
		for (const PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next, i++) {
			rf_print_run("SU c%d s%d-%d ", p, prbuf, "b0x%lx ");
			if (i != 0 && (i & 1) == 0)
				printf("\n\t");
		}
		printf("\n");
		if (m->numFailedPDAs > 1)
			printf("[multiple failures]\n");
		else if (m->numFailedPDAs == 1)
			rf_print_run("\t[Failed PDA: c%d s%d-%d]\n", m->failedPDAs[0], 0, "");
	}
}

void
rf_MarkFailuresInASMList(RaidArray *r, AccessStripeMapHeader *hdr)
{
	for (AccessStripeMap *m = hdr->stripeMap; m != nullptr; m = m->next) {
		// The counts start from zero so that a second pass over the same map does not add to the
		// first.
		m->numDataFailed = m->numParityFailed = m->numQFailed = 0;
		m->numFailedPDAs = 0;
		memset(m->failedPDAs, 0, sizeof(m->failedPDAs));
		// A run already sent to a spare names the spare's column, so it is the spare's status that
		// counts here. Nothing is redirected in this pass.
		for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next)
			if (rf_dead_disk(r->Disks[p->column].status)) {
				m->numDataFailed++;
				m->failedPDAs[m->numFailedPDAs++] = p;
			}
		PhysDiskAddr *p = m->parityInfo;
		if (p != nullptr && rf_dead_disk(r->Disks[p->column].status)) {
			m->numParityFailed++;
			m->failedPDAs[m->numFailedPDAs++] = p;
		}
	}
}

// A unit of the failed column is rebuilt once the run's map says so.
int
rf_CheckRUReconstructed(RaidArray *r, uint64_t sector)
{
	ReconControl *rc = r->reconControl;
	// Without a running reconstruction there is no map, and the answer is no.
	return rc != nullptr && rf_CheckRUReconstructed(rc->reconMap, sector);
}

// Returns 1 if a data column of the stripe is out of service and its unit is not yet rebuilt,
// otherwise 0. A rebuilt unit also sets ASM_REDIR_LARGE_WRITE on the map.
int
rf_CheckStripeForFailures(RaidArray *r, AccessStripeMap *m)
{
	mutex_enter(&r->mutex);
	int nf = r->numFailures;
	mutex_exit(&r->mutex);
	if (nf == 0)
		return 0;
	RaidLayout *L = &r->layout;
	uint64_t S = L->sectorsPerStripeUnit;
	uint64_t sa = (m->raidAddress / L->dataSectorsPerStripe) * L->dataSectorsPerStripe;
	const int *cols;
	L->map->IdentifyStripe(r, m->raidAddress, &cols);
	int pcol;
	uint64_t psec;
	L->map->MapParity(r, m->raidAddress, &pcol, &psec, 0);
	// k counts data units alone, since the parity column is passed over without raising it. That
	// makes sa + k * S the address of the unit on column cols[i].
	uint64_t k = 0;
	for (uint64_t i = 0; i < L->numDataColumns + L->numParityColumns; i++) {
		if (cols[i] == pcol)
			continue;
		int s = r->Disks[cols[i]].status;
		// The test relies on the numeric order of the status values; a value added between these
		// two would count as failed.
		if (s >= RF_COMP_FAILED && s <= RF_COMP_SPARED) {
			if (r->status != RF_ARRAY_RECONSTRUCTING)
				return 1;
			int c;
			uint64_t sec;
			L->map->MapSector(r, sa + k * S, &c, &sec, 0);
			if (!rf_CheckRUReconstructed(r, sec))
				return 1;
			m->flags |= ASM_REDIR_LARGE_WRITE;
			return 0;
		}
		k++;
	}
	return 0;
}

int
rf_PDAOverlap(RaidArray *r, const PhysDiskAddr *a, const PhysDiskAddr *b)
{
	uint64_t S = r->layout.sectorsPerStripeUnit;
	// The end is the last sector included, not the one after it. Otherwise a run reaching the
	// unit's end would wrap to offset 0.
	uint64_t as = a->startSector % S, ae = (a->startSector + a->numSectors - 1) % S;
	uint64_t bs = b->startSector % S, be = (b->startSector + b->numSectors - 1) % S;
	return (as > bs ? as : bs) <= (ae < be ? ae : be);
}

// Narrows dst to the offsets it shares with src, wherever src lies on disk. The two must overlap,
// as rf_PDAOverlap tests; otherwise the length wraps below zero. Offsets 10 to 29 against a dst of
// 0 to 19 leave 10 sectors from offset 10.
void
rf_RangeRestrictPDA(RaidArray *r, const PhysDiskAddr *src, PhysDiskAddr *dst, int adjBuf,
    int adjRaid)
{
	uint64_t S = r->layout.sectorsPerStripeUnit;
	uint64_t ss = src->startSector % S, se = (src->startSector + src->numSectors - 1) % S;
	uint64_t ds = dst->startSector % S, de = (dst->startSector + dst->numSectors - 1) % S;
	uint64_t U = (dst->startSector / S) * S;
	dst->startSector = U + (ss > ds ? ss : ds);
	dst->numSectors = U + (se < de ? se : de) + 1 - dst->startSector;
	// The buffer moves just when the front of dst was cut off; a cut at the end leaves its start
	// in place.
	if (adjBuf && ss > ds)
		dst->bufPtr += (ss - ds) << r->logBytesPerSector;
	if (adjRaid)
		dst->raidAddress = (dst->raidAddress / S) * S + dst->startSector % S;
}
