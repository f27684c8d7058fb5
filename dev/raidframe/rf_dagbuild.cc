// DAG builders for fault-free and degraded reads and writes, the levels'
// choice of builder for a stripe, selection over an access (stripe, then
// unit, then sector pieces) and the access path that runs them.

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_recon.h"
#include "dev/raidframe/rf_debug.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"

namespace {

// Makes one node of the DAG. ns, na, np and nr are the successor, antecedent, parameter and result
// counts that rf_InitNode is given. They have to equal what the builder lays afterwards, because
// edge() and the parameter stores index the arrays without checking them against these counts.
DAGNode *
mk(DAGHeader *h, int commit, rf_NodeFunc f, rf_NodeFunc u, int (*w)(DAGNode *, int), int ns,
    int na, int np, int nr, const char *name)
{
	DAGNode *n = rf_AllocDAGNode(h);
	rf_InitNode(n, NODE_WAIT, commit, f, u, w, ns, na, np, nr, h, name);
	return n;
}

// A node that does no work, used where paths fork or join. With commit set to 1 it becomes the
// DAG's commit node. The builders here make exactly one such node, to match the numCommitNodes
// that start() sets.
DAGNode *
mk_nil(DAGHeader *h, int ns, int na, const char *name = "Nil", int commit = 0)
{
	return mk(h, commit, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, ns, na, 0, 0, name);
}

DAGNode *
mk_trm(DAGHeader *h, int na)
{
	return mk(h, 0, rf_TerminateFunc, rf_TerminateUndoFunc, nullptr, 0, na, 0, 0, "Trm");
}

// Fixes the parameter order of a disk node: address, buffer, stripe ID, priority. Others read
// these slots by index: rf_CreateSmallWriteDAG copies slots 0 and 1 into its XOR nodes, and
// rf_lost_write takes the column from slot 0. A change of order has to reach them too.
DAGNode *
mk_disk(DAGHeader *h, bool write, PhysDiskAddr *pda, void *buf, uint64_t psid, int ns, int na,
    const char *name)
{
	DAGNode *n = mk(h, 0, write ? rf_DiskWriteFunc : rf_DiskReadFunc, rf_DiskUndoFunc,
	    rf_GenericWakeupFunc, ns, na, 4, 0, name);
	n->params[0].p = pda;
	n->params[1].p = buf;
	n->params[2].v = psid;
	n->params[3].v = RF_IO_NORMAL_PRIORITY;
	return n;
}

// An XOR node has a single result slot, which the builder must point at the target buffer before
// the DAG runs. Its undo function is the null one, unlike that of a disk node.
DAGNode *
mk_xor(DAGHeader *h, rf_NodeFunc f, int ns, int na, int np, const char *name)
{
	DAGNode *n = mk(h, 0, f, rf_NullNodeUndoFunc, nullptr, ns, na, np, 1, name);
	n->nodeFlags |= RF_NODE_YIELD;
	return n;
}

// Joins two nodes in both directions. The order of the calls decides the index of each edge:
// rf_worker finds worker i as successor i of the first node. antType has room for
// RF_MAX_ANTECEDENTS entries, so that is the limit on the edges into one node.
void
edge(DAGNode *a, DAGNode *b, int type = ANT_CONTROL)
{
	a->successors[a->succSet++] = b;
	b->antType[b->antSet] = type;
	b->antecedents[b->antSet++] = a;
}

// Gives the header its single entry node and expects one commit node. numCommits starts at zero,
// the count of those reached so far.
void
start(DAGHeader *h, DAGNode *first, const char *creator)
{
	h->creator = creator;
	h->numSuccessors = 1;
	h->successors[0] = first;
	h->numCommitNodes = 1;
	h->numCommits = 0;
}

int
count(const PhysDiskAddr *p)
{
	int n = 0;
	for (; p != nullptr; p = p->next)
		n++;
	return n;
}

// Copies an address so that it can be narrowed without changing the map or a disk node that uses
// the original. The copy's next links it into the header's cleanup list, so it no longer leads to
// the neighbours of the source address.
PhysDiskAddr *
keep_pda(DAGHeader *h, const PhysDiskAddr *src)
{
	PhysDiskAddr *p = rf_AllocPDA();
	*p = *src;
	p->next = h->pdaCleanupList;
	h->pdaCleanupList = p;
	return p;
}

// Builds both plain directions with the disk nodes on opposite sides of the commit node. A read
// runs Nil, the reads, Cmt, Trm; a write runs Nil, Cmt, the writes, Trm. No parity is read or
// written.
void
rf_CreateNonredundantDAG(RaidArray *, AccessStripeMap *m, DAGHeader *h, char type)
{
	int n = count(m->physInfo);
	if (type != 'r' && type != 'w')
		rf_print_panic_message(__LINE__, __FILE__);
	bool rd = type == 'r';
	// The fan-out moves with the direction. For three addresses, a read gives Nil 3 successors,
	// Cmt 3 antecedents and Trm 1; a write gives Nil 1 successor, Cmt 3 and Trm 3 antecedents.
	DAGNode *nil = mk_nil(h, rd ? n : 1, 0);
	DAGNode *cmt = mk_nil(h, rd ? 1 : n, rd ? n : 1, "Cmt", 1);
	DAGNode *trm = mk_trm(h, rd ? 1 : n);
	start(h, nil, "NonredundantDAG");
	if (!rd)
		edge(nil, cmt);
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
		DAGNode *d = mk_disk(h, !rd, p, p->bufPtr, m->stripeID, 1, 1, rd ? "R  " : "W  ");
		if (rd) {
			edge(nil, d);
			edge(d, cmt);
		} else {
			edge(cmt, d);
			edge(d, trm);
		}
	}
	if (rd)
		edge(cmt, trm);
}

} // namespace

void
rf_CreateFaultFreeReadDAG(RaidArray *r, AccessStripeMap *m, DAGHeader *h, int)
{
	rf_CreateNonredundantDAG(r, m, h, 'r');
}

void
rf_CreateRAID0WriteDAG(RaidArray *r, AccessStripeMap *m, DAGHeader *h, int)
{
	rf_CreateNonredundantDAG(r, m, h, 'w');
}

void
rf_CreateNonRedundantWriteDAG(RaidArray *r, AccessStripeMap *m, DAGHeader *h, int)
{
	rf_CreateNonredundantDAG(r, m, h, 'w');
}

// Reads each address through a node that knows both copies. The usual four disk parameters are
// followed by a fifth, the address at the same position in the parity list, so the node function
// can be served by either disk.
void
rf_CreateMirrorIdleReadDAG(RaidArray *, AccessStripeMap *m, DAGHeader *h, int)
{
	int n = count(m->physInfo);
	DAGNode *nil = mk_nil(h, n, 0);
	DAGNode *cmt = mk_nil(h, 1, n, "Cmt", 1);
	DAGNode *trm = mk_trm(h, 1);
	start(h, nil, "RaidOneReadDAG");
	PhysDiskAddr *par = m->parityInfo;
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
		DAGNode *d = mk(h, 0, rf_DiskReadMirrorIdleFunc, rf_DiskReadMirrorUndoFunc,
		    rf_GenericWakeupFunc, 1, 1, 5, 0, "Rmir");
		d->params[0].p = p;
		d->params[1].p = p->bufPtr;
		d->params[2].v = m->stripeID;
		d->params[3].v = RF_IO_NORMAL_PRIORITY;
		// Both lists are walked in step. Once the parity list runs out, the remaining nodes get
		// null here.
		d->params[4].p = par;
		if (par != nullptr)
			par = par->next;
		edge(nil, d);
		edge(d, cmt);
	}
	edge(cmt, trm);
}

// Writes the data and its mirror side by side. There is nothing to read first, so the commit node
// is itself the entry and all writes follow it. For a map with two pieces and no failure, npd and
// nsd are 2 each, giving Cmt four successors and Unb four antecedents.
void
rf_CreateRaidOneWriteDAG(RaidArray *, AccessStripeMap *m, DAGHeader *h, int)
{
	bool dfail = m->numDataFailed > 0, pfail = m->numParityFailed > 0;
	int npd = (dfail ? 0 : 1) + (m->physInfo->next != nullptr ? 1 : 0);
	int nsd = (m->parityInfo->next != nullptr ? 2 : 1) - (pfail ? 1 : 0);
	DAGNode *cmt = mk_nil(h, npd + nsd, 0, "Cmt", 1);
	DAGNode *unb = mk_nil(h, 1, npd + nsd);
	DAGNode *trm = mk_trm(h, 1);
	start(h, cmt, "RaidOneWriteDAG");
	PhysDiskAddr *p = m->physInfo;
	if (dfail && p != nullptr)
		p = p->next;
	for (int i = 0; i < npd && p != nullptr; i++, p = p->next) {
		DAGNode *d = mk_disk(h, true, p, p->bufPtr, m->stripeID, 1, 1, "Wpd");
		edge(cmt, d);
		edge(d, unb);
	}
	// The mirror writes send the caller's data: dp follows the data list while q follows the
	// parity list, and the node takes dp's buffer, not q's. dp stays on its last entry when the
	// data list is the shorter one.
	PhysDiskAddr *q = m->parityInfo, *dp = m->physInfo;
	if (pfail && q != nullptr) {
		q = q->next;
		dp = dp->next;
	}
	for (int i = 0; i < nsd && q != nullptr; i++, q = q->next) {
		DAGNode *d = mk_disk(h, true, q, dp->bufPtr, m->stripeID, 1, 1, "Wsd");
		if (dp->next != nullptr)
			dp = dp->next;
		edge(cmt, d);
		edge(d, unb);
	}
	edge(unb, trm);
}

namespace {

// While a rebuild runs, the addresses of a map on the column being rebuilt
// go to the disk it is rebuilt onto.
void
rf_redirect_asm(RaidArray *r, AccessStripeMap *m)
{
	// Leaves the map alone unless a rebuild is running and both its column and its target are
	// known.
	if (r->status != RF_ARRAY_RECONSTRUCTING || r->reconColumn < 0 || r->reconTarget < 0)
		return;
	PhysDiskAddr *lists[2] = {m->physInfo, m->parityInfo};
	for (PhysDiskAddr *l : lists)
		for (PhysDiskAddr *p = l; p != nullptr; p = p->next)
			if (p->column == r->reconColumn)
				p->column = r->reconTarget;
}

// The parts of the stripe outside [R, E), mapped into fresh buffers; when
// the large write was chosen because the rebuilt unit of a failed column
// lies there, that unit is read from where it was rebuilt.
AccessStripeMapHeader *
rf_map_extra(RaidArray *r, DAGHeader *h, AccessStripeMap *m, uint64_t a, uint64_t n)
{
	// Maps n sectors from a over a new buffer. Both the buffer and the map are attached to the DAG
	// header, since the read nodes keep pointers to the addresses and their memory until the DAG
	// has run. An empty range gives no map, which the caller must expect.
	if (n == 0)
		return nullptr;
	uint8_t *buf = (uint8_t *)rf_AllocBuffer(r, h, n << r->logBytesPerSector);
	AccessStripeMapHeader *x = rf_MapAccess(r, a, n, buf, 0);
	x->next = h->asmList;
	h->asmList = x;
	if (m->flags & ASM_REDIR_LARGE_WRITE)
		rf_redirect_asm(r, x->stripeMap);
	return x;
}

} // namespace

// Computes the parity from the whole stripe: the new data plus the old data around it, so the old
// parity is never read. The old data is read before the commit node, and the new data and parity
// are written after it.
void
rf_CreateLargeWriteDAG(RaidArray *r, AccessStripeMap *m, DAGHeader *h, int)
{
	uint64_t D = r->layout.dataSectorsPerStripe, S = r->layout.sectorsPerStripeUnit;
	uint64_t R = m->raidAddress, E = m->endRaidAddress;
	// With 256 data sectors per stripe and an access of [300, 500), sb is 256. The part before is
	// 256 to 299, 44 sectors, and the part after is 500 to 511, (1 + 1) * 256 - 500 = 12 sectors.
	// The E % D test matters when E is 512: the same formula would then yield all 256 sectors of
	// the next stripe.
	uint64_t sb = (R / D) * D;
	AccessStripeMapHeader *before = R % D ? rf_map_extra(r, h, m, sb, R - sb) : nullptr;
	AccessStripeMapHeader *after = E % D ? rf_map_extra(r, h, m, E, (E / D + 1) * D - E) :
	    nullptr;
	int n = count(m->physInfo), nr = 0;
	AccessStripeMapHeader *extra[2] = {before, after};
	for (AccessStripeMapHeader *x : extra)
		if (x != nullptr)
			nr += count(x->stripeMap->physInfo);
	DAGNode *nil = mk_nil(h, nr > 0 ? nr : 1, 0);
	// Each address takes two parameters, itself and its buffer, and the array comes last. Two new
	// units and two old ones make 2 * 4 + 1 = 9.
	DAGNode *xr = mk_xor(h, rf_RegularXorFunc, 1, nr > 0 ? nr : 1, 2 * (n + nr) + 1, "Xr ");
	DAGNode *cmt = mk_nil(h, n + 1, 1, "Cmt", 1);
	DAGNode *trm = mk_trm(h, n + 1);
	start(h, nil, "LargeWriteDAG");
	int pi = 0;
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
		xr->params[pi++].p = p;
		xr->params[pi++].p = p->bufPtr;
	}
	// The result covers the whole parity unit; the parity written is the
	// part of it the stripe map names. An old unit read whole already
	// holds its own share of the result: its buffer is the result.
	uint8_t *res = nullptr;
	for (AccessStripeMapHeader *x : extra) {
		if (x == nullptr)
			continue;
		for (PhysDiskAddr *p = x->stripeMap->physInfo; p != nullptr; p = p->next) {
			DAGNode *d = mk_disk(h, false, p, p->bufPtr, m->stripeID, 1, 1, "Rod");
			edge(nil, d);
			edge(d, xr, ANT_TRUE_DATA);
			xr->params[pi++].p = p;
			xr->params[pi++].p = p->bufPtr;
			if (res == nullptr && p->numSectors == S)
				res = p->bufPtr;
		}
	}
	// A write of the full stripe has nothing to read. Nil then feeds the XOR directly, so the one
	// antecedent it was created with is still met.
	if (nr == 0)
		edge(nil, xr);
	xr->params[pi].p = r;
	if (res == nullptr)
		res = (uint8_t *)rf_AllocBuffer(r, h, S << r->logBytesPerSector);
	xr->results[0] = res;
	edge(xr, cmt);
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
		DAGNode *d = mk_disk(h, true, p, p->bufPtr, m->stripeID, 1, 1, "Wnd");
		edge(cmt, d);
		edge(d, trm);
	}
	// The XOR result is laid out as a whole unit, so the parity write starts inside it at the
	// address's offset in its unit. With 64-sector units of 512-byte sectors, a start sector of
	// 1040 is offset 16, or 8192 bytes. One parity address is handled; rf_RaidFiveDagSelect sends
	// maps with two to the small write.
	PhysDiskAddr *par = m->parityInfo;
	DAGNode *wp = mk_disk(h, true, par,
	    res + ((par->startSector % S) << r->logBytesPerSector), m->stripeID, 1, 1, "Wnp");
	edge(cmt, wp, ANT_TRUE_DATA);
	edge(wp, trm);
}

// Updates parity by difference: old data and old parity are read, XORed with the new data, and
// then data and parity are written. The units outside the access are not touched. p is the number
// of parity addresses, each with its own read, XOR and write.
void
rf_CreateSmallWriteDAG(RaidArray *r, AccessStripeMap *m, DAGHeader *h, int)
{
	uint64_t S = r->layout.sectorsPerStripeUnit;
	int n = (int)m->numStripeUnitsAccessed, p = m->parityInfo->next != nullptr ? 2 : 1;
	bool simple = p == 2 || (n == 1 && m->totalSectorsAccessed < S);
	rf_NodeFunc xf = simple ? rf_SimpleXorFunc : rf_RegularXorFunc;
	const char *xn = simple ? "Simple Xr" : "Reg Xr";
	DAGNode *nil = mk_nil(h, n + p, 0);
	DAGNode *cmt = mk_nil(h, n + p, p, "Cmt", 1);
	DAGNode *trm = mk_trm(h, n + p);
	start(h, nil, "SmallWriteDAG");
	DAGNode *rod[2 * RF_MAXCOL], *rop[2], *xr[2];
	int k = 0;
	for (PhysDiskAddr *d = m->physInfo; d != nullptr; d = d->next, k++) {
		void *b = rf_AllocBuffer(r, h, d->numSectors << r->logBytesPerSector);
		rod[k] = mk_disk(h, false, d, b, m->stripeID, p, 1, "Rod");
		edge(nil, rod[k]);
	}
	k = 0;
	for (PhysDiskAddr *q = m->parityInfo; q != nullptr; q = q->next, k++) {
		void *b = rf_AllocBuffer(r, h, q->numSectors << r->logBytesPerSector);
		rop[k] = mk_disk(h, false, q, b, m->stripeID, p, 1, "Rop");
		edge(nil, rop[k]);
	}
	for (k = 0; k < p; k++) {
		// With one parity address the single XOR takes n old data pairs, the old parity pair, n
		// new data pairs and the array: for n = 2 that is 4 + 2 + 4 + 1 = 11. With two, each XOR
		// takes one pair of each kind and the array, hence 7.
		int np = p == 2 ? 7 : 4 * n + 3;
		xr[k] = mk_xor(h, xf, 1, n + p, np, xn);
		// The old parity buffer is also the result, so the new parity is formed in place and the
		// write below picks it up from results[0].
		xr[k]->results[0] = rop[k]->params[1].p;
	}
	// Each read precedes each XOR, even one that does not use its data. This matches the n + p
	// antecedents given above, and no XOR starts while a read is still running.
	for (int i = 0; i < n; i++)
		for (k = 0; k < p; k++)
			edge(rod[i], xr[k], ANT_TRUE_DATA);
	for (int i = 0; i < p; i++)
		for (k = 0; k < p; k++)
			edge(rop[i], xr[k], ANT_TRUE_DATA);
	// The data writes are created before the XOR parameters are filled in, because those
	// parameters take the new data's address and buffer from them. Their edges follow later,
	// behind the commit node.
	DAGNode *wnd[2 * RF_MAXCOL];
	k = 0;
	for (PhysDiskAddr *d = m->physInfo; d != nullptr; d = d->next, k++)
		wnd[k] = mk_disk(h, true, d, d->bufPtr, m->stripeID, 1, 1, "Wnd");
	if (p == 2) {
		for (k = 0; k < 2; k++) {
			DAGNode *x = xr[k];
			// Parity address k belongs to data address k. With a single data address, both XORs
			// use that one.
			int j = k < n ? k : n - 1;
			x->params[0].p = rod[j]->params[0].p;
			x->params[1].p = rod[j]->params[1].p;
			x->params[2].p = rop[k]->params[0].p;
			x->params[3].p = rop[k]->params[1].p;
			x->params[4].p = wnd[j]->params[0].p;
			x->params[5].p = wnd[j]->params[1].p;
			x->params[6].p = r;
		}
	} else {
		int pi = 0;
		DAGNode *x = xr[0];
		for (int i = 0; i < n; i++) {
			x->params[pi++].p = rod[i]->params[0].p;
			x->params[pi++].p = rod[i]->params[1].p;
		}
		x->params[pi++].p = rop[0]->params[0].p;
		x->params[pi++].p = rop[0]->params[1].p;
		for (int i = 0; i < n; i++) {
			x->params[pi++].p = wnd[i]->params[0].p;
			x->params[pi++].p = wnd[i]->params[1].p;
		}
		x->params[pi].p = r;
	}
	for (k = 0; k < p; k++)
		edge(xr[k], cmt);
	for (int i = 0; i < n; i++) {
		edge(cmt, wnd[i], ANT_TRUE_DATA);
		edge(wnd[i], trm);
	}
	k = 0;
	for (PhysDiskAddr *q = m->parityInfo; q != nullptr; q = q->next, k++) {
		DAGNode *w = mk_disk(h, true, q, xr[k]->results[0], m->stripeID, 1, 1, "Wnp");
		edge(cmt, w, ANT_TRUE_DATA);
		edge(w, trm);
	}
}

void
rf_CreateRaidOneDegradedReadDAG(RaidArray *, AccessStripeMap *m, DAGHeader *h, int)
{
	DAGNode *nil = mk_nil(h, 1, 0);
	DAGNode *cmt = mk_nil(h, 1, 1, "Cmt", 1);
	DAGNode *trm = mk_trm(h, 1);
	start(h, nil, "RaidOneDegradedReadDAG");
	bool df = m->numDataFailed != 0;
	// Reads from the surviving copy. The buffer comes from the data address either way, so data
	// taken from the mirror still lands where the caller expects it.
	PhysDiskAddr *src = df ? m->parityInfo : m->physInfo;
	DAGNode *d = mk_disk(h, false, src, m->physInfo->bufPtr, m->stripeID, 1, 1,
	    df ? "Rsd" : "Rpd");
	edge(nil, d);
	edge(d, cmt);
	edge(cmt, trm);
}

namespace {

// What surrounds an access to a failed unit. slot[0] maps the part of the stripe before it and
// slot[1] the part after; either is null when there is nothing there. nxor counts the address and
// buffer pairs the recovery XOR will take.
struct FailedMaps {
	AccessStripeMapHeader *slot[2];
	int nxor;
};

// The rest of the stripe outside the access, restricted to the failed
// unit's range, and the flags of the access's units that overlap it.
FailedMaps
rf_GenerateFailedAccessASMs(RaidArray *r, AccessStripeMap *m, PhysDiskAddr *F, DAGHeader *h,
    bool *overlap)
{
	// With 64-sector units and four data columns, take an access of [80, 200) whose failed unit
	// starts at 128. The maps cover [0, 80) and [200, 256). For an access of [140, 160) inside the
	// failed unit they cover [0, 128) and [192, 256): the bounds widen to the whole unit, because
	// none of it can be read.
	uint64_t D = r->layout.dataSectorsPerStripe, S = r->layout.sectorsPerStripeUnit;
	uint64_t R = m->raidAddress, E = m->endRaidAddress;
	uint64_t sos = (R / D) * D, fu = (F->raidAddress / S) * S;
	uint64_t sosEnd = R < fu ? R : fu, eosStart = E > fu + S ? E : fu + S;
	uint64_t eos = (R / D + 1) * D;
	// nxor starts at 1 for the pair both builders add themselves: the old parity in the degraded
	// read, the failed unit's new data in the degraded write. They then reserve 2 * (nxor + 1)
	// parameters, the extra two being the failed address and the array.
	FailedMaps fm = {{nullptr, nullptr}, 1};
	if (sosEnd > sos)
		fm.slot[0] = rf_MapAccess(r, sos, sosEnd - sos, nullptr, 0);
	if (eos > eosStart)
		fm.slot[1] = rf_MapAccess(r, eosStart, eos - eosStart, nullptr, 0);
	for (AccessStripeMapHeader *x : fm.slot) {
		if (x == nullptr)
			continue;
		x->next = h->asmList;
		h->asmList = x;
		for (PhysDiskAddr *p = x->stripeMap->physInfo; p != nullptr; p = p->next) {
			// The address is cut to the failed unit's range before the buffer is allocated, as the
			// buffer's size follows from the shortened length.
			rf_RangeRestrictPDA(r, F, p, 0, 0);
			p->bufPtr = (uint8_t *)rf_AllocBuffer(r, h, p->numSectors << r->logBytesPerSector);
			fm.nxor++;
		}
	}
	bool found = false;
	int i = 0;
	// The flags are numbered without the failed address. The builders must skip it in the same
	// way, before stepping their index, or they would read the flag of a neighbouring unit.
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
		if (p == F) {
			found = true;
			continue;
		}
		overlap[i] = rf_PDAOverlap(r, p, F) != 0;
		if (overlap[i])
			fm.nxor++;
		i++;
	}
	if (!found)
		printf("GenerateFailedAccessASMs: did not find failedPDA in asm list\n");
	return fm;
}

PhysDiskAddr *
rf_failed_parity_range(RaidArray *r, AccessStripeMap *m, PhysDiskAddr *F, DAGHeader *h)
{
	// Names the parity sectors that cover the failed address: same offset within the unit, same
	// length. With 64-sector units, a parity start of 1040 and a failed start of 2070, the result
	// starts at 1024 + 22 = 1046.
	uint64_t S = r->layout.sectorsPerStripeUnit;
	PhysDiskAddr *p = keep_pda(h, m->parityInfo);
	p->startSector = (m->parityInfo->startSector / S) * S + F->startSector % S;
	p->numSectors = F->numSectors;
	return p;
}

} // namespace

// Rebuilds the failed unit's data in the caller's buffer from the parity and the other units of
// the stripe, while the remaining units of the access are read as usual. All reads are antecedents
// of the XOR: u accessed units, nr surrounding ones and the parity.
void
rf_CreateRaidFiveDegradedReadDAG(RaidArray *r, AccessStripeMap *m, DAGHeader *h, int)
{
	PhysDiskAddr *F = m->failedPDAs[0];
	bool overlap[2 * RF_MAXCOL] = {};
	FailedMaps fm = rf_GenerateFailedAccessASMs(r, m, F, h, overlap);
	int u = (int)m->numStripeUnitsAccessed - 1, nr = 0;
	for (AccessStripeMapHeader *x : fm.slot)
		if (x != nullptr)
			nr += count(x->stripeMap->physInfo);
	size_t fbytes = F->numSectors << r->logBytesPerSector;
	void *pbuf = rf_AllocBuffer(r, h, fbytes);
	DAGNode *nil = mk_nil(h, u + nr + 1, 0);
	DAGNode *xr = mk_xor(h, rf_RecoveryXorFunc, 1, u + nr + 1, 2 * (fm.nxor + 1),
	    "Recovery Xr");
	DAGNode *cmt = mk_nil(h, 1, 1, "Cmt", 1);
	DAGNode *trm = mk_trm(h, 1);
	start(h, nil, "DegradedReadDAG");
	PhysDiskAddr *pp = rf_failed_parity_range(r, m, F, h);
	DAGNode *rp = mk_disk(h, false, pp, pbuf, m->stripeID, 1, 1, "Rp ");
	edge(nil, rp);
	int pi = 0;
	for (AccessStripeMapHeader *x : fm.slot) {
		if (x == nullptr)
			continue;
		for (PhysDiskAddr *p = x->stripeMap->physInfo; p != nullptr; p = p->next) {
			DAGNode *d = mk_disk(h, false, p, p->bufPtr, m->stripeID, 1, 1, "Rrd");
			edge(nil, d);
			edge(d, xr, ANT_TRUE_DATA);
			xr->params[pi++].p = p;
			xr->params[pi++].p = p->bufPtr;
		}
	}
	int i = 0;
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
		if (p == F)
			continue;
		DAGNode *d = mk_disk(h, false, p, p->bufPtr, m->stripeID, 1, 1, "Rud");
		edge(nil, d);
		edge(d, xr, ANT_TRUE_DATA);
		// The unit is read in full for the caller, but the XOR may take only the part that lines
		// up with the failed range. It gets a narrowed copy, so the read node's own address keeps
		// its length. A unit without overlap is read and left out of the XOR.
		if (overlap[i]) {
			PhysDiskAddr *c = keep_pda(h, p);
			rf_RangeRestrictPDA(r, F, c, 1, 0);
			xr->params[pi++].p = c;
			xr->params[pi++].p = c->bufPtr;
		}
		i++;
	}
	edge(rp, xr, ANT_TRUE_DATA);
	// The parameter list ends with the failed address and then the array, as in
	// rf_CreateDegradedWriteDAG. Both builders share rf_RecoveryXorFunc, so these last two slots
	// have to stay the same in both.
	xr->params[pi++].p = pp;
	xr->params[pi++].p = pbuf;
	xr->params[pi++].p = F;
	xr->params[pi++].p = r;
	// The buffer is the XOR's target and still holds whatever the caller had in it, so it has to
	// start from zero.
	memset(F->bufPtr, 0, fbytes);
	xr->results[0] = F->bufPtr;
	edge(xr, cmt);
	edge(cmt, trm);
}

// Writes to a stripe whose failed unit cannot be stored: its new data survives through the parity
// alone. The parity is computed from the old data around the access, the overlapping new data and
// the failed unit's new data. Neither the old parity nor the failed disk is read.
void
rf_CreateDegradedWriteDAG(RaidArray *r, AccessStripeMap *m, DAGHeader *h, int)
{
	PhysDiskAddr *F = m->failedPDAs[0];
	bool overlap[2 * RF_MAXCOL] = {};
	FailedMaps fm = rf_GenerateFailedAccessASMs(r, m, F, h, overlap);
	int w = (int)m->numStripeUnitsAccessed - 1, nr = 0;
	for (AccessStripeMapHeader *x : fm.slot)
		if (x != nullptr)
			nr += count(x->stripeMap->physInfo);
	size_t fbytes = F->numSectors << r->logBytesPerSector;
	DAGNode *nil = mk_nil(h, nr > 0 ? nr : 1, 0);
	DAGNode *xr = mk_xor(h, rf_RecoveryXorFunc, 1, nr > 0 ? nr : 1, 2 * (fm.nxor + 1), "Xrc");
	DAGNode *cmt = mk_nil(h, w + 1, 1, "Cmt", 1);
	DAGNode *unb = mk_nil(h, 1, w + 1);
	DAGNode *trm = mk_trm(h, 1);
	start(h, nil, "SimpleDegradedWriteDAG");
	int pi = 0;
	// When no old data is needed, a null node takes the place of the reads, so the XOR has the one
	// antecedent it was created with.
	if (nr == 0) {
		DAGNode *rn = mk_nil(h, 1, 1, "RrN");
		edge(nil, rn);
		edge(rn, xr, ANT_TRUE_DATA);
	}
	for (AccessStripeMapHeader *x : fm.slot) {
		if (x == nullptr)
			continue;
		for (PhysDiskAddr *p = x->stripeMap->physInfo; p != nullptr; p = p->next) {
			DAGNode *d = mk_disk(h, false, p, p->bufPtr, m->stripeID, 1, 1, "Rrd");
			edge(nil, d);
			edge(d, xr, ANT_TRUE_DATA);
			xr->params[pi++].p = p;
			xr->params[pi++].p = p->bufPtr;
		}
	}
	// An old range read after the access that is as long as the failed
	// one starts the new parity off: its buffer is the XOR's target.
	void *target = nullptr;
	if (fm.slot[1] != nullptr)
		for (PhysDiskAddr *p = fm.slot[1]->stripeMap->physInfo; p != nullptr; p = p->next)
			if (p->numSectors == F->numSectors)
				target = p->bufPtr;
	PhysDiskAddr *pp = rf_failed_parity_range(r, m, F, h);
	if (target == nullptr)
		target = rf_AllocBuffer(r, h, fbytes);
	DAGNode *wp = mk_disk(h, true, pp, target, m->stripeID, 1, 1, "Wnp");
	edge(xr, cmt);
	int i = 0;
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
		if (p == F)
			continue;
		DAGNode *d = mk_disk(h, true, p, p->bufPtr, m->stripeID, 1, 1, "Wnd");
		edge(cmt, d);
		edge(d, unb);
		if (overlap[i]) {
			PhysDiskAddr *c = keep_pda(h, p);
			rf_RangeRestrictPDA(r, F, c, 1, 0);
			xr->params[pi++].p = c;
			xr->params[pi++].p = c->bufPtr;
		}
		i++;
	}
	edge(cmt, wp);
	edge(wp, unb);
	edge(unb, trm);
	// The failed address goes in twice on purpose. The first time, with its buffer, it is a source
	// like the other units; the second time it describes the range being computed and is followed
	// by the array.
	xr->params[pi++].p = F;
	xr->params[pi++].p = F->bufPtr;
	xr->params[pi++].p = F;
	xr->params[pi++].p = r;
	xr->results[0] = target;
}

// Level choices of a builder for one stripe map.

void
rf_RAID0DagSelect(RaidArray *r, char type, AccessStripeMap *, rf_DagBuilder *f)
{
	*f = nullptr;
	// Without redundancy any failure leaves the builder null. The smaller pieces tried by
	// rf_SelectAlgorithm get the same answer, so the access is refused.
	if (r->numFailures > 0)
		return;
	*f = type == 'r' ? rf_CreateFaultFreeReadDAG : rf_CreateRAID0WriteDAG;
}

namespace {

// During the rebuild of this column the replacement is the array's current target; otherwise it is
// the spare recorded for the disk.
int
rf_recon_target(RaidArray *r, int col)
{
	if (r->Disks[col].status == RF_COMP_RECONSTRUCTING && r->reconColumn == col &&
	    r->reconTarget >= 0)
		return r->reconTarget;
	return r->Disks[col].spareCol;
}

// A failed unit already rebuilt goes to the disk it was rebuilt onto.
void
rf_redirect_rebuilt(RaidArray *r, AccessStripeMap *m)
{
	// Requires that exactly one address has failed. It acts when the array is wholly
	// reconstructed, or when the rebuild is still running but has already passed this unit;
	// otherwise the map stays marked as failed.
	PhysDiskAddr *P = m->failedPDAs[0];
	if (!(r->status == RF_ARRAY_RECONSTRUCTED ||
		(r->status == RF_ARRAY_RECONSTRUCTING && rf_CheckRUReconstructed(r, P->startSector) &&
		    r->Disks[P->column].status == RF_COMP_RECONSTRUCTING)))
		return;
	int from = P->column, to = rf_recon_target(r, from);
	P->column = to;
	// Two parity addresses of one map lie on the same column, so when one of them moves the other
	// has to follow.
	if (m->parityInfo != nullptr && m->parityInfo->next != nullptr) {
		if (P == m->parityInfo)
			m->parityInfo->next->column = to;
		else if (P == m->parityInfo->next)
			m->parityInfo->column = to;
	}
	// A unit touched in two pieces on the same column moves as a whole.
	for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next)
		if (p->column == from)
			p->column = to;
	// With the counts cleared the map looks intact. The selectors therefore call this before they
	// test numDataFailed and numParityFailed, and then choose a fault-free builder.
	m->numDataFailed = m->numParityFailed = 0;
	m->numFailedPDAs = 0;
}

} // namespace

void
rf_RAID1DagSelect(RaidArray *r, char type, AccessStripeMap *m, rf_DagBuilder *f)
{
	*f = nullptr;
	int F = m->numDataFailed + m->numParityFailed;
	if (F > 1)
		return;
	if (F == 1)
		rf_redirect_rebuilt(r, m);
	if (type == 'r')
		*f = m->numDataFailed == 0 ? rf_CreateMirrorIdleReadDAG :
		    rf_CreateRaidOneDegradedReadDAG;
	else
		*f = rf_CreateRaidOneWriteDAG;
}

void
rf_RaidFiveDagSelect(RaidArray *r, char type, AccessStripeMap *m, rf_DagBuilder *f)
{
	*f = nullptr;
	int F = m->numDataFailed + m->numParityFailed;
	// One failed unit in the map can be worked around, but not two, and not a second failure
	// elsewhere in the array. A null builder reports this to rf_SelectAlgorithm.
	if (F > 1 || r->numFailures > 1)
		return;
	if (F == 1)
		rf_redirect_rebuilt(r, m);
	if (type == 'r') {
		*f = m->numDataFailed == 0 ? rf_CreateFaultFreeReadDAG :
		    rf_CreateRaidFiveDegradedReadDAG;
		return;
	}
	uint64_t d = r->layout.numDataColumns, S = r->layout.sectorsPerStripeUnit;
	// For a map with failed data, the degraded write rewrites parity only over the failed unit's
	// range. It is chosen when that range covers the access: a single unit touched, or the failed
	// unit written whole. Otherwise the builder stays null and rf_SelectAlgorithm splits the
	// stripe into units, each of which then qualifies.
	if (m->numDataFailed + m->numParityFailed == 0) {
		// With four data columns, writing one or two units takes the small write, and three or
		// four the large one, which then has less old data to read. The small write is also
		// required for two parity addresses, and is used when the stripe has a failure, as it does
		// not read the other units.
		if (rf_suppressLocksAndLargeWrites ||
		    (m->numStripeUnitsAccessed <= d / 2 && d != 1) ||
		    m->parityInfo->next != nullptr || rf_CheckStripeForFailures(r, m))
			*f = rf_CreateSmallWriteDAG;
		else
			*f = rf_CreateLargeWriteDAG;
	} else if (m->numParityFailed == 1)
		*f = rf_CreateNonRedundantWriteDAG;
	else if (m->numStripeUnitsAccessed == 1 || m->failedPDAs[0]->numSectors == S)
		*f = rf_CreateDegradedWriteDAG;
}

// Selection over an access.

namespace {

// Parity configurations other than '0' and '1' share the RAID 5 selection.
void
rf_dagselect(RaidArray *r, char type, AccessStripeMap *m, rf_DagBuilder *f)
{
	switch (r->layout.map->parityConfig) {
	case '0':
		rf_RAID0DagSelect(r, type, m, f);
		break;
	case '1':
		rf_RAID1DagSelect(r, type, m, f);
		break;
	default:
		rf_RaidFiveDagSelect(r, type, m, f);
		break;
	}
}

struct Piece {
	AccessStripeMapHeader *hdr;	// owned by the list
	AccessStripeMap *m;
	rf_DagBuilder f;
};

void
rf_add_dag(RaidArray *r, DAGList *l, DAGHeader ***tail, AccessStripeMap *m, rf_DagBuilder f,
    int flags)
{
	// Builds one DAG and hangs it on the end of the stripe's chain, which is the order in which it
	// will run. dagCount must go up with it, since rf_State_ProcessDAG compares it with the DAGs
	// done to tell when the stripe is finished.
	DAGHeader *h = rf_InitHdrNode(r);
	f(r, m, h, flags);
	// endRaidAddress is the first address past the access, so the last one printed is one less.
	if (rf_dagDebug)
		rf_debug_printf("raid%d: stripe %llu, raid addresses %llu-%llu: %s\n", r->raidid,
		    (unsigned long long)m->stripeID, (unsigned long long)m->raidAddress,
		    (unsigned long long)m->endRaidAddress - 1, h->creator ? h->creator : "?");
	if (rf_degDagDebug)
		for (int i = 0; i < m->numFailedPDAs; i++)
			rf_debug_printf("raid%d: %s around failed col %d sector %llu count %llu\n",
			    r->raidid, h->creator ? h->creator : "?", m->failedPDAs[i]->column,
			    (unsigned long long)m->failedPDAs[i]->startSector,
			    (unsigned long long)m->failedPDAs[i]->numSectors);
	**tail = h;
	*tail = &h->next;
	l->dagCount++;
}

} // namespace

void
rf_FreeDAGLists(DAGList *l)
{
	// A null list is accepted; rf_State_Cleanup relies on this when no DAG could be built.
	while (l != nullptr) {
		DAGList *n = l->next;
		rf_FreeDAG(l->dags);
		pool_put(&rf_pools.daglist, l);
		l = n;
	}
}

namespace {

// A chain's tail and the append of one element to it.
template <class T>
void
rf_append(T ***tail, T *e)
{
	**tail = e;
	*tail = &e->next;
}

// A failed stripe's working records, its maps freed as well when asked.
void
rf_free_failed_stripes(FailedStripe *fs, bool maps)
{
	// The maps are freed here only when the access was refused. Otherwise they belong to the DAGs
	// built from them, which still point into them, and just the list elements go.
	while (fs != nullptr) {
		FailedStripe *fn = fs->next;
		ASMHeaderListElem *cs[2] = {fs->asmh_u, fs->asmh_b};
		for (ASMHeaderListElem *c : cs)
			while (c != nullptr) {
				ASMHeaderListElem *cn = c->next;
				if (maps)
					rf_FreeAccessStripeMap(c->asmh);
				rf_FreeASMHeaderListElem(c);
				c = cn;
			}
		VFPListElem *vs[2] = {fs->vfple, fs->bvfple};
		for (VFPListElem *v : vs)
			while (v != nullptr) {
				VFPListElem *vn = v->next;
				rf_FreeVFPListElem(v);
				v = vn;
			}
		rf_FreeFailedStripeStruct(fs);
		fs = fn;
	}
}

} // namespace

// Every builder is chosen before any DAG is built, so an access that cannot
// be carried out leaves nothing behind but its own stripe map.
int
rf_SelectAlgorithm(RaidArray *r, char type, AccessStripeMapHeader *hdr, int flags,
    DAGList **out)
{
	*out = nullptr;
	const uint64_t bps = r->bytesPerSector;
	FuncList *funcs = nullptr, **ft = &funcs;
	FailedStripe *failed = nullptr, **fst = &failed;
	bool impossible = false;
	for (AccessStripeMap *m = hdr->stripeMap; m != nullptr; m = m->next) {
		// Every stripe gets an element, even when its builder is null, so the second pass can walk
		// this list in step with the maps. Failed-stripe records exist only for stripes without a
		// builder and are advanced separately.
		FuncList *f = rf_AllocFuncList();
		rf_append(&ft, f);
		rf_dagselect(r, type, m, &f->fp);
		if (f->fp != nullptr)
			continue;
		FailedStripe *fs = rf_AllocFailedStripeStruct();
		rf_append(&fst, fs);
		ASMHeaderListElem **ut = &fs->asmh_u, **bt = &fs->asmh_b;
		VFPListElem **uvt = &fs->vfple, **bvt = &fs->bvfple;
		for (PhysDiskAddr *p = m->physInfo; p != nullptr; p = p->next) {
			ASMHeaderListElem *u = rf_AllocASMHeaderListElem();
			rf_append(&ut, u);
			// The first fallback maps each unit on its own over its part of the caller's buffer.
			// The unit's builder is recorded even when null, because the second pass reads it to
			// decide whether to use the sector maps instead.
			u->asmh = rf_MapAccess(r, p->raidAddress, p->numSectors, p->bufPtr, 0);
			VFPListElem *uv = rf_AllocVFPListElem();
			rf_append(&uvt, uv);
			rf_dagselect(r, type, u->asmh->stripeMap, &uv->fn);
			if (uv->fn != nullptr)
				continue;
			// The second fallback takes the unit sector by sector. An 8-sector unit yields eight
			// maps; with 512-byte sectors, map 3 starts at raidAddress + 3 and byte 1536 of the
			// buffer. A sector without a builder cannot be split further and makes the whole
			// access impossible.
			for (uint64_t k = 0; k < p->numSectors; k++) {
				ASMHeaderListElem *b = rf_AllocASMHeaderListElem();
				rf_append(&bt, b);
				b->asmh = rf_MapAccess(r, p->raidAddress + k, 1, p->bufPtr + k * bps, 0);
				VFPListElem *bv = rf_AllocVFPListElem();
				rf_append(&bvt, bv);
				rf_dagselect(r, type, b->asmh->stripeMap, &bv->fn);
				if (bv->fn == nullptr)
					impossible = true;
			}
		}
	}
	if (!impossible) {
		DAGList **lt = out;
		FuncList *f = funcs;
		FailedStripe *fs = failed;
		for (AccessStripeMap *m = hdr->stripeMap; m != nullptr; m = m->next, f = f->next) {
			auto *l = (DAGList *)rf_pool_zget(&rf_pools.daglist, sizeof(DAGList));
			rf_append(&lt, l);
			DAGHeader **dt = &l->dags;
			if (f->fp != nullptr) {
				rf_add_dag(r, l, &dt, m, f->fp, flags);
				continue;
			}
			ASMHeaderListElem *u = fs->asmh_u, *b = fs->asmh_b;
			VFPListElem *uv = fs->vfple, *bv = fs->bvfple;
			// The unit and sector maps go with the stripe's first DAG.
			AccessStripeMapHeader *maps = nullptr, **mt = &maps;
			// Walks the units in the order of the first pass. The sector lists hold entries only
			// for units without a builder, so b and bv move only inside the inner loop.
			for (PhysDiskAddr *p = m->physInfo; p != nullptr;
			    p = p->next, u = u->next, uv = uv->next) {
				if (uv->fn != nullptr) {
					rf_add_dag(r, l, &dt, u->asmh->stripeMap, uv->fn, flags);
					rf_append(&mt, u->asmh);
					continue;
				}
				for (uint64_t k = 0; k < p->numSectors; k++, b = b->next, bv = bv->next) {
					rf_add_dag(r, l, &dt, b->asmh->stripeMap, bv->fn, flags);
					rf_append(&mt, b->asmh);
				}
				// No DAG was built from this unit map, but it joins the chain as well, so that it
				// is freed together with the sector maps.
				rf_append(&mt, u->asmh);
			}
			// A builder may already have hung maps of its own on the first DAG, as the large and
			// degraded ones do. The chain goes behind them, not in their place.
			AccessStripeMapHeader **at = &l->dags->asmList;
			while (*at != nullptr)
				at = &(*at)->next;
			*at = maps;
			fs = fs->next;
		}
	}
	rf_free_failed_stripes(failed, impossible);
	while (funcs != nullptr) {
		FuncList *fn = funcs->next;
		rf_FreeFuncList(funcs);
		funcs = fn;
	}
	return impossible ? 1 : 0;
}

// The access path.

namespace {

// An access runs once and is then repeated at most this many times. The test is numRetries > 5, so
// runs with 0 to 5 retries go ahead and the sixth failure ends it.
inline constexpr int RF_MAX_RETRIES = 5;

// A DAG that rolled forward over a component that is still in service
// (a second failure the set cannot absorb) has lost data: the access
// fails instead, after its retries.
bool
rf_lost_write(RaidArray *r, DAGHeader *h)
{
	if (h->status != DAG_ROLL_FORWARD)
		return false;
	// Looks for a failed disk node whose component is not marked dead. The doFunc test comes
	// before the cast: it picks nodes whose first parameter is known to be a disk address.
	for (DAGNode *n = h->nodes; n != nullptr; n = n->listNext)
		if (n->status == NODE_BAD &&
		    (n->doFunc == rf_DiskWriteFunc || n->doFunc == rf_DiskReadFunc) &&
		    !rf_dead_disk(r->Disks[((PhysDiskAddr *)n->params[0].p)->column].status))
			return true;
	return false;
}

} // namespace

uint64_t
rf_us_since(const struct timeval *t0)
{
	struct timeval t1;
	microuptime(&t1);
	// The whole seconds are added before the microseconds are taken off, so a smaller microsecond
	// part does no harm: from 10.9 s to 12.1 s gives 2000000 + 100000 - 900000 = 1200000.
	return (uint64_t)(t1.tv_sec - t0->tv_sec) * 1000000 + (uint64_t)t1.tv_usec -
	    (uint64_t)t0->tv_usec;
}

namespace {

// Indexes into rf_states, in the order the states run. Most states move on with stateIndex++, and
// a retry steps back by two, so a state inserted between S_CREATE and S_PROCESS would break the
// retry.
enum {
	S_QUIESCE, S_INCR, S_MAP, S_LOCK, S_CREATE, S_EXEC, S_PROCESS, S_CLEANUP, S_DECR, S_LAST,
};

bool
rf_locks_apply(RaidAccDesc *d, AccessStripeMap *m)
{
	// A stripe without parity addresses needs no lock. rf_lock_stripe depends on this test, as it
	// reads parityInfo without checking it.
	return !rf_suppressLocksAndLargeWrites && m->parityInfo != nullptr &&
	    !(d->flags & RF_ACC_SUPPRESS_LOCKS) && d->raidPtr->lockTable != nullptr;
}

int
rf_State_Quiesce(RaidAccDesc *d)
{
	// A state returns 0 to go on and 1 to leave the loop. Here the first turn under a suspension
	// allocates the record and the second parks the access. If the suspension has ended in
	// between, the unused record is freed. stateIndex stays put while parked, so this test is
	// repeated on resuming.
	RaidArray *r = d->raidPtr;
	CallbackDesc *cb = nullptr;
	mutex_enter(&r->iodone_lock);
	while (r->accessesSuspended != 0) {
		if (cb != nullptr) {
			// Parked; the end of the last suspension runs this state again.
			cb->cbRoutine = rf_ContinueRaidAccess;
			cb->cbArg.p = d;
			cb->next = r->quiesceWaitList;
			r->quiesceWaitList = cb;
			mutex_exit(&r->iodone_lock);
			return 1;
		}
		// The pool may sleep: not under the lock, and look again after.
		mutex_exit(&r->iodone_lock);
		cb = rf_AllocCallbackDesc();
		mutex_enter(&r->iodone_lock);
	}
	// Counted under the same lock as the test: a suspension that starts
	// now waits for this access.
	r->accessesInFlight++;
	mutex_exit(&r->iodone_lock);
	if (cb != nullptr)
		rf_FreeCallbackDesc(cb);
	d->stateIndex++;
	return 0;
}

int
rf_State_IncrAccessCount(RaidAccDesc *d)
{
	// The access was already counted in the quiesce state, under the lock that also covers the
	// suspension test. This state only moves on.
	d->stateIndex++;
	return 0;
}

int
rf_State_Map(RaidAccDesc *d)
{
	struct timeval t0;
	microuptime(&t0);
	// The map is made once per access. Retries go back to S_CREATE, past this state, and use the
	// same map with its locks still held.
	d->stripeMapHeader = rf_MapAccess(d->raidPtr, d->startSector, d->numSectors, d->buffer, 0);
	if (d->stripeMapHeader == nullptr)
		rf_print_panic_message(__LINE__, __FILE__);
	if (rf_mapDebug) {
		rf_PrintAccessStripeMap(d->raidPtr, d->stripeMapHeader);
		rf_PrintFullAccessStripeMap(d->stripeMapHeader, 0);
	}
	d->trace.mapUs = rf_us_since(&t0);
	d->stateIndex++;
	return 0;
}

int	rf_lock_stripe(RaidAccDesc *, AccessStripeMap *);

int
rf_State_Lock(RaidAccDesc *d)
{
	struct timeval t0;
	microuptime(&t0);
	RaidArray *r = d->raidPtr;
	// After a wait the state starts over from the first stripe. The flags in each map show what
	// was already asked for, so no lock is requested twice and no unit is forced twice.
	for (AccessStripeMap *m = d->stripeMapHeader->stripeMap; m != nullptr; m = m->next) {
		if (rf_locks_apply(d, m) && !(m->flags & ASM_LOCK_TRIED) && rf_lock_stripe(d, m)) {
			d->trace.lockUs += rf_us_since(&t0);
			return 1;
		}
		// A write meeting a unit under reconstruction has it rebuilt first;
		// one not yet under reconstruction holds it back until the write ends.
		if (d->type == 'w' && r->status == RF_ARRAY_RECONSTRUCTING &&
		    !(m->flags & ASM_FORCE_TRIED)) {
			m->flags |= ASM_FORCE_TRIED;
			if (rf_ForceOrBlockRecon(r, m, rf_ContinueRaidAccess, d) != 0) {
				d->trace.lockUs += rf_us_since(&t0);
				return 1;
			}
			// Set only when reconstruction was held back, not when it was asked to rebuild the
			// unit. rf_State_Cleanup lifts the hold for exactly the maps with this flag.
			m->flags |= ASM_RECON_BLOCKED;
		}
	}
	d->trace.lockUs += rf_us_since(&t0);
	d->stateIndex++;
	return 0;
}

// Takes the stripe's lock; 1 when the request waits (its grant resumes the
// lock state, which skips what is held).
int
rf_lock_stripe(RaidAccDesc *d, AccessStripeMap *m)
{
	// The flag is set before the request, because the grant re-enters the lock state, which must
	// then see the stripe as handled.
	m->flags |= ASM_LOCK_TRIED;
	LockRequest *q = &m->lockReqDesc;
	memset(q, 0, sizeof(*q));
	q->type = d->type;
	PhysDiskAddr *p = m->parityInfo;
	// The locked range is that of the parity sectors, with both ends included: a start of 1040 and
	// 16 sectors give 1040 to 1055. A missing second range is marked by -1 at both ends.
	q->start = (int64_t)p->startSector;
	q->stop = (int64_t)(p->startSector + p->numSectors) - 1;
	q->start2 = q->stop2 = -1;
	if (p->next != nullptr) {
		q->start2 = (int64_t)p->next->startSector;
		q->stop2 = (int64_t)(p->next->startSector + p->next->numSectors) - 1;
	}
	q->cbFunc = rf_ContinueRaidAccess;
	q->cbArg = d;
	return rf_AcquireStripeLock(d->raidPtr->lockTable, m->stripeID, q) != 0;
}

// Skips running the DAGs but still passes through cleanup, so the locks, the map and DAGs already
// built are released. The status becomes EIO in the last state.
void
rf_fail_access(RaidAccDesc *d)
{
	d->status = 1;
	d->stateIndex = S_CLEANUP;
}

int
rf_State_CreateDAG(RaidAccDesc *d)
{
	RaidArray *r = d->raidPtr;
	struct timeval t0;
	microuptime(&t0);
	int rc = rf_SelectAlgorithm(r, d->type, d->stripeMapHeader, d->flags | RF_ACC_SUPPRESS_LOCKS,
	    &d->dagLists);
	d->trace.dagCreateUs = rf_us_since(&t0);
	// Cleared so that a failure of the previous attempt does not count against the DAGs just
	// built.
	d->status = 0;
	if (rc != 0) {
		printf("raid%d: failed to create a dag. Too many component failures.\n", r->raidid);
		d->dagLists = nullptr;
		rf_fail_access(d);
	} else if (d->numRetries > RF_MAX_RETRIES) {
		printf("raid%d: IO failed after %d retries.\n", r->raidid, RF_MAX_RETRIES);
		rf_fail_access(d);
	} else {
		for (DAGList *l = d->dagLists; l != nullptr; l = l->next) {
			// Each list needs its way back to the access, since a DAG's completion callback
			// receives only the list.
			l->desc = d;
			for (DAGHeader *h = l->dags; h != nullptr; h = h->next)
				h->tracerec = &d->trace;
		}
		d->stateIndex++;
	}
	return 0;
}

DAGHeader *
rf_nth_dag(DAGList *l, int n)
{
	DAGHeader *h = l->dags;
	while (n-- > 0 && h != nullptr)
		h = h->next;
	return h;
}

int
rf_State_ExecuteDAG(RaidAccDesc *d)
{
	// Advanced first: a DAG may end before the others are dispatched.
	d->stateIndex++;
	// Starts the first DAG of each stripe, so the stripes run side by side. The next pointer is
	// read before the dispatch, because the end of the last DAG can lead to the lists being freed.
	// The completions carry the access on from here, hence the return of 1.
	for (DAGList *l = d->dagLists; l != nullptr;) {
		DAGList *ln = l->next;
		microuptime(&l->traceTimer);
		l->dagsFired++;
		rf_DispatchDAG(l->dags, rf_ContinueDagAccess, l);
		l = ln;
	}
	return 1;
}

int
rf_State_ProcessDAG(RaidAccDesc *d)
{
	// Runs after each DAG's end. A failed status alone does not stop anything: the access waits
	// until all DAGs of all stripes are done, as the lists may be freed only then.
	bool all = true;
	for (DAGList *l = d->dagLists; l != nullptr; l = l->next)
		if (l->dagsDone < l->dagCount)
			all = false;
	if (all && d->status == 0) {
		d->stateIndex++;
		return 0;
	}
	if (all) {
		// Built again around the components found failed meanwhile.
		rf_FreeDAGLists(d->dagLists);
		d->dagLists = nullptr;
		rf_MarkFailuresInASMList(d->raidPtr, d->stripeMapHeader);
		d->numRetries++;
		// From S_PROCESS back to S_CREATE. The failures marked above make the selection choose
		// other builders this time.
		d->stateIndex -= 2;
		return 0;
	}
	// The DAGs of one stripe run one after the other.
	for (DAGList *l = d->dagLists; l != nullptr;) {
		DAGList *ln = l->next;
		// Dispatches the next DAG only when the previous one has ended. With three DAGs, one fired
		// and one done, it starts the DAG at index 1. dagsFired > 0 leaves out stripes that
		// rf_State_ExecuteDAG has not reached yet.
		if (l->dagsDone < l->dagCount && l->dagsDone == l->dagsFired && l->dagsFired > 0) {
			DAGHeader *h = rf_nth_dag(l, l->dagsDone);
			microuptime(&l->traceTimer);
			l->dagsFired++;
			rf_DispatchDAG(h, rf_ContinueDagAccess, l);
		}
		l = ln;
	}
	return 1;
}

int
rf_State_Cleanup(RaidAccDesc *d)
{
	RaidArray *r = d->raidPtr;
	d->stateIndex++;
	d->trace.dagRetryUs = 0;
	struct timeval t0;
	microuptime(&t0);
	rf_FreeDAGLists(d->dagLists);
	d->dagLists = nullptr;
	d->trace.cleanupUs = rf_us_since(&t0);
	microuptime(&t0);
	// The DAGs are freed before this because their nodes point into the maps, and the maps are
	// freed after it because the lock requests are stored in them.
	for (AccessStripeMap *m = d->stripeMapHeader->stripeMap; m != nullptr; m = m->next) {
		if (m->flags & ASM_LOCK_TRIED)
			rf_ReleaseStripeLock(r->lockTable, m->stripeID, &m->lockReqDesc);
		if (m->flags & ASM_RECON_BLOCKED)
			rf_UnblockRecon(r, m);
	}
	d->trace.lockUs += rf_us_since(&t0);
	rf_FreeAccessStripeMap(d->stripeMapHeader);
	d->stripeMapHeader = nullptr;
	d->trace.totalUs = rf_us_since(&d->startTime);
	rf_LogTraceRec(r, &d->trace);
	return 0;
}

int
rf_State_DecrAccessCount(RaidAccDesc *d)
{
	RaidArray *r = d->raidPtr;
	mutex_enter(&r->iodone_lock);
	r->accessesInFlight--;
	// The last running access releases whoever waits in rf_SuspendNewRequestsAndWait. The flag is
	// set and broadcast under iodone_lock, as rf_WaitForFlag requires.
	if (r->accessesSuspended != 0 && r->accessesInFlight == 0) {
		r->suspendReleased = 1;
		cv_broadcast(&r->iodone_cv);
	}
	mutex_exit(&r->iodone_lock);
	d->stateIndex++;
	return 0;
}

int
rf_State_LastState(RaidAccDesc *d)
{
	RaidArray *r = d->raidPtr;
	// The callback, its argument and the result are copied out first, because the access goes back
	// to its pool before the callback runs.
	void (*done)(void *, int) = d->doneFunc;
	void *arg = d->doneArg;
	int error = d->status ? EIO : 0;
	if (rf_accessDebug)
		rf_debug_printf("raid%d: access %c start %llu count %llu done, error %d\n",
		    r->raidid, d->type, (unsigned long long)d->startSector,
		    (unsigned long long)d->numSectors, error);
	pool_put(&rf_pools.rad, d);
	done(arg, error);
	// Counted out last: shutdown waits for this, and the end routine may
	// still use the array's parity map.
	mutex_enter(&r->iodone_lock);
	r->accessesOutstanding--;
	cv_broadcast(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
	return 1;
}

// Indexed by stateIndex, so the order must match the S_ constants.
int (*const rf_states[])(RaidAccDesc *) = {
	rf_State_Quiesce, rf_State_IncrAccessCount, rf_State_Map, rf_State_Lock,
	rf_State_CreateDAG, rf_State_ExecuteDAG, rf_State_ProcessDAG, rf_State_Cleanup,
	rf_State_DecrAccessCount, rf_State_LastState,
};

void
rf_access_wait_done(void *arg, int error)
{
	auto *m = (MCPair *)arg;
	// The error is stored before the wake-up, so the waiter finds it in place once the flag is
	// set.
	mutex_enter(&m->mutex);
	m->error = error;
	mutex_exit(&m->mutex);
	rf_MCPairWakeupFunc(m);
}

} // namespace

void
rf_ContinueRaidAccess(void *arg)
{
	auto *d = (RaidAccDesc *)arg;
	for (;;) {
		// The index is kept in a local because the last state frees the access. After a state
		// returns nonzero d must not be touched: it may be gone, or already running from another
		// callback.
		int idx = d->stateIndex;
		if (rf_printStatesDebug)
			rf_debug_printf("raid%d: access %p state %s\n", d->raidPtr->raidid, d,
			    rf_StateName(idx));
		if (rf_states[idx](d) != 0 || idx == S_LAST)
			return;
	}
}

void
rf_ContinueDagAccess(void *arg)
{
	auto *l = (DAGList *)arg;
	RaidAccDesc *d = l->desc;
	d->trace.execUs = rf_us_since(&l->traceTimer);
	microuptime(&l->traceTimer);
	// The DAGs of a stripe run one at a time, so the one that just ended is at index dagsDone. It
	// has to be looked up before the count goes up.
	DAGHeader *h = rf_nth_dag(l, l->dagsDone);
	// A DAG that rolled back, or forward over a component still in
	// service, has not done its work: the access runs again.
	if (h->status == DAG_ROLL_BACKWARD || rf_lost_write(d->raidPtr, h))
		d->status = 1;
	l->dagsDone++;
	rf_ContinueRaidAccess(d);
}

int
rf_StartAccess(RaidArray *r, char type, uint64_t start, uint64_t num, uint8_t *data, int flags,
    void (*done)(void *, int), void *arg)
{
	start += (uint64_t)(int64_t)rf_raidSectorOffset;
	// The second comparison catches a sum that wraps: a start of 2^64 - 1 with 2 sectors adds up
	// to 1, which the first comparison alone would let through.
	if (start + num > r->totalSectors || start + num < start) {
		printf("Unable to map access because offset (%d) was invalid\n", (int)start);
		return EIO;
	}
	auto *d = (RaidAccDesc *)rf_pool_zget(&rf_pools.rad, sizeof(RaidAccDesc));
	d->raidPtr = r;
	d->type = type;
	d->startSector = start;
	d->numSectors = num;
	d->buffer = data;
	d->flags = flags;
	d->doneFunc = done;
	d->doneArg = arg;
	microuptime(&d->startTime);
	if (rf_accessDebug)
		rf_debug_printf("raid%d: access %c start %llu count %llu\n", r->raidid, type,
		    (unsigned long long)start, (unsigned long long)num);
	mutex_enter(&r->iodone_lock);
	r->accessesOutstanding++;
	mutex_exit(&r->iodone_lock);
	rf_ContinueRaidAccess(d);
	return 0;
}

int
rf_DagAccess(RaidArray *r, char type, uint64_t start, uint64_t num, uint8_t *data)
{
	MCPair *m = rf_AllocMCPair(r);
	int error = rf_StartAccess(r, type, start, num, data, RF_ACC_NONBLOCKING,
	    rf_access_wait_done, m);
	// When the start fails, the end routine is never called and a wait would not return. The pair
	// is then freed straight away.
	if (error == 0) {
		rf_MCPairWait(m);
		error = m->error;
	}
	rf_FreeMCPair(m);
	return error;
}

int
rf_SuspendNewRequestsAndWait(RaidArray *r)
{
	mutex_enter(&r->iodone_lock);
	r->accessesSuspended++;
	// With nothing in flight no access will come to set the flag, so it is set here. Suspensions
	// are counted and may overlap; new accesses stay parked until the last one is lifted.
	r->suspendReleased = r->accessesInFlight == 0;
	int running = r->accessesInFlight;
	mutex_exit(&r->iodone_lock);
	if (rf_quiesceDebug)
		rf_debug_printf("raid%d: holding new accesses off, waiting for %d\n", r->raidid,
		    running);
	rf_WaitForFlag(r, &r->suspendReleased);
	return 0;
}

void
rf_ResumeNewRequests(RaidArray *r)
{
	mutex_enter(&r->iodone_lock);
	CallbackDesc *list = nullptr;
	if (--r->accessesSuspended == 0) {
		list = r->quiesceWaitList;
		r->quiesceWaitList = nullptr;
	}
	// The parked accesses run without the lock, since the quiesce state they continue in takes it
	// again.
	mutex_exit(&r->iodone_lock);
	if (rf_quiesceDebug) {
		int n = 0;
		for (CallbackDesc *c = list; c != nullptr; c = c->next)
			n++;
		rf_debug_printf("raid%d: letting new accesses in, %d parked\n", r->raidid, n);
	}
	// Parked newest first: run them in arrival order.
	CallbackDesc *rev = nullptr;
	while (list != nullptr) {
		CallbackDesc *next = list->next;
		list->next = rev;
		rev = list;
		list = next;
	}
	while (rev != nullptr) {
		CallbackDesc *next = rev->next;
		void (*fn)(void *) = rev->cbRoutine;
		void *arg = rev->cbArg.p;
		rf_FreeCallbackDesc(rev);
		fn(arg);
		rev = next;
	}
}

// Mirror verification.

namespace {

// A fixed shape for verification: n equal disk nodes between Nil and the commit node. Worker i
// gets the buffer slice at i * bytes; the caller still has to set its address, and the stripe ID
// and priority where it wants them, before running the DAG.
DAGHeader *
rf_MakeSimpleDAG(RaidArray *r, int n, size_t bytes, uint8_t *buf, rf_NodeFunc f, rf_NodeFunc u,
    const char *name)
{
	DAGHeader *h = rf_InitHdrNode(r);
	DAGNode *nil = mk_nil(h, n, 0);
	DAGNode *cmt = mk_nil(h, 1, n, "Nil", 1);
	DAGNode *trm = mk_trm(h, 1);
	start(h, nil, "SimpleDAG");
	for (int i = 0; i < n; i++) {
		DAGNode *w = mk(h, 0, f, u, rf_GenericWakeupFunc, 1, 1, 4, 0, name);
		w->params[1].p = buf + i * bytes;
		edge(nil, w);
		edge(w, cmt);
	}
	edge(cmt, trm);
	return h;
}

// The worker nodes of a simple DAG, in the order they were laid.
DAGNode *
rf_worker(DAGHeader *h, int i)
{
	return h->successors[0]->successors[i];
}

// Points the address at the disk its unit was rebuilt onto; 1 when it
// lies on a dead component.
int
rf_TryToRedirectPDA(RaidArray *r, PhysDiskAddr *p)
{
	// A unit the running rebuild has not reached yet keeps its column, and the test below then
	// decides on that column's own status.
	if (r->Disks[p->column].status == RF_COMP_RECONSTRUCTING &&
	    rf_CheckRUReconstructed(r, p->startSector))
		p->column = rf_recon_target(r, p->column);
	return rf_dead_disk(r->Disks[p->column].status) ? 1 : 0;
}

} // namespace

int
rf_VerifyParityRAID1(RaidArray *r, uint64_t raidAddr, const PhysDiskAddr *parity, int correct,
    int)
{
	RaidLayout *L = &r->layout;
	// Compares every data column of the stripe with its mirror over the range of one parity
	// address. The buffer has one slice per column, the data copies first and the mirrors after
	// them in the same order.
	uint64_t D = L->dataSectorsPerStripe, start = (raidAddr / D) * D;
	uint64_t n = parity->numSectors;
	size_t bytes = n << r->logBytesPerSector;
	uint64_t psid = raidAddr / L->sectorsPerStripeUnit / L->numDataColumns;
	int width = (int)(L->numDataColumns + L->numParityColumns);
	int ret = RF_PARITY_UNCHECKABLE;
	uint8_t *buf = (uint8_t *)kmem_zalloc(bytes * (size_t)width, KM_SLEEP);
	DAGHeader *rd = rf_MakeSimpleDAG(r, width, bytes, buf, rf_DiskReadFunc, rf_DiskUndoFunc,
	    "Rod");
	DAGHeader *wr = nullptr;
	AccessStripeMapHeader *hdr = rf_MapAccess(r, start, D, buf, 0);
	AccessStripeMap *m = hdr != nullptr ? hdr->stripeMap : nullptr;
	int k = 0;
	bool dead = m == nullptr;
	PhysDiskAddr *lists[2] = {m ? m->physInfo : nullptr, m ? m->parityInfo : nullptr};
	for (PhysDiskAddr *l : lists)
		for (PhysDiskAddr *p = l; p != nullptr && !dead && k < width; p = p->next, k++) {
			rf_RangeRestrictPDA(r, parity, p, 0, 1);
			if (rf_TryToRedirectPDA(r, p) != 0) {
				dead = true;
				break;
			}
			p->bufPtr = buf + (size_t)k * bytes;
			DAGNode *w = rf_worker(rd, k);
			w->params[0].p = p;
			w->params[2].v = psid;
			w->params[3].v = RF_IO_NORMAL_PRIORITY;
		}
	// The stripe is read only if every copy was found on a usable disk. Otherwise the result stays
	// RF_PARITY_UNCHECKABLE and the read DAG is freed without being run.
	if (!dead && k == width) {
		rf_RunDAG(rd);
		if (rd->status != DAG_ENABLE)
			printf("Unable to verify raid1 parity: can't read stripe\n");
		else {
			int bad[RF_MAXCOL], nbad = 0;
			// With two data and two mirror columns, slice 0 is compared with slice 2 and slice 1
			// with slice 3.
			for (uint64_t i = 0; i < L->numDataColumns; i++)
				if (memcmp(buf + i * bytes, buf + (i + L->numDataColumns) * bytes, bytes) !=
				    0 && nbad < (int)L->numParityColumns)
					bad[nbad++] = (int)i;
			ret = nbad ? RF_PARITY_WRONG : RF_PARITY_GOOD;
			if (rf_verifyParityDebug)
				for (int j = 0; j < nbad; j++)
					rf_debug_printf("raid%d: mirror of data column %d differs in "
					    "stripe %llu\n",
					    r->raidid, bad[j], (unsigned long long)psid);
			if (nbad && correct) {
				// Assumed until the write succeeds. The data copy is taken as the right one and
				// overwrites the mirror.
				ret = RF_PARITY_UNFIXABLE;
				wr = rf_MakeSimpleDAG(r, nbad, bytes, buf, rf_DiskWriteFunc,
				    rf_DiskUndoFunc, "Wnp");
				PhysDiskAddr *mir = m->parityInfo;
				for (int j = 0; j < nbad; j++) {
					// Walks to the mirror address at the same position as the differing data
					// column and points it at that column's slice.
					PhysDiskAddr *q = mir;
					for (int s = 0; s < bad[j] && q->next != nullptr; s++)
						q = q->next;
					DAGNode *w = rf_worker(wr, j);
					q->bufPtr = buf + (size_t)bad[j] * bytes;
					w->params[0].p = q;
					w->params[1].p = q->bufPtr;
					w->params[2].v = psid;
					w->params[3].v = RF_IO_NORMAL_PRIORITY;
				}
				rf_RunDAG(wr);
				if (wr->status != DAG_ENABLE)
					printf("Unable to correct RAID1 parity in VerifyParity\n");
				else
					ret = RF_PARITY_FIXED;
			}
		}
	}
	if (hdr != nullptr)
		rf_FreeAccessStripeMap(hdr);
	rf_FreeDAG(rd);
	if (wr != nullptr)
		rf_FreeDAG(wr);
	kmem_free(buf, bytes * (size_t)width);
	return ret;
}

// Parity verification of the XOR levels: reads the stripe's units under
// the parity address, recomputes the parity and, when asked, writes it.
int
rf_VerifyParityBasic(RaidArray *r, uint64_t raidAddr, PhysDiskAddr *parity, int correct,
    int)
{
	RaidLayout *L = &r->layout;
	uint64_t D = L->dataSectorsPerStripe, start = (raidAddr / D) * D;
	size_t bytes = (size_t)parity->numSectors << r->logBytesPerSector;
	int64_t psid;
	int ru;
	rf_MapStripeIDToParityStripeID(L, raidAddr / L->sectorsPerStripeUnit / L->numDataColumns,
	    &psid, &ru);
	// The fourth parameter carries the reconstruction unit above the priority: unit 2 gives 2 *
	// 256 + 1 = 513.
	uint64_t p3 = (uint64_t)ru * 256 + RF_IO_NORMAL_PRIORITY;
	int nd = (int)L->numDataColumns, width = nd + (int)L->numParityColumns;
	int ret = RF_PARITY_GOOD;
	uint8_t *buf = (uint8_t *)kmem_zalloc(bytes * (size_t)width, KM_SLEEP);
	// Collects the recomputed parity. It has to start at zero because rf_bxor folds each data unit
	// into it.
	uint8_t *pbuf = (uint8_t *)kmem_zalloc(bytes, KM_SLEEP);
	DAGHeader *rd = rf_MakeSimpleDAG(r, width, bytes, buf, rf_DiskReadFunc, rf_DiskUndoFunc,
	    "Rod");
	AccessStripeMapHeader *hdr = rf_MapAccess(r, start, D, buf, 0);
	AccessStripeMap *m = hdr != nullptr ? hdr->stripeMap : nullptr;
	bool dead = false;
	int k = 0;
	for (PhysDiskAddr *p = m != nullptr ? m->physInfo : nullptr; p != nullptr && k < nd;
	     p = p->next, k++) {
		rf_RangeRestrictPDA(r, parity, p, 0, 1);
		if (rf_TryToRedirectPDA(r, p) != 0) {
			dead = true;
			break;
		}
		p->bufPtr = buf + (size_t)k * bytes;
		DAGNode *w = rf_worker(rd, k);
		w->params[0].p = p;
		w->params[1].p = p->bufPtr;
		w->params[2].v = (uint64_t)psid;
		w->params[3].v = p3;
	}
	PhysDiskAddr *pp = m != nullptr ? m->parityInfo : nullptr;
	if (m == nullptr || pp == nullptr || k != nd)
		ret = dead ? RF_PARITY_GOOD : RF_PARITY_UNCHECKABLE;
	else {
		rf_RangeRestrictPDA(r, parity, pp, 0, 1);
		dead = rf_TryToRedirectPDA(r, pp) != 0;
	}
	if (m != nullptr && pp != nullptr && k == nd && !dead) {
		// The parity is read into the last unit; its worker keeps zero
		// for the stripe and unit parameters.
		pp->bufPtr = buf + (size_t)nd * bytes;
		DAGNode *w = rf_worker(rd, nd);
		w->params[0].p = pp;
		w->params[1].p = pp->bufPtr;
		AccTraceEntry tr;
		memset(&tr, 0, sizeof(tr));
		// The trace record lives on the stack, so it is attached for the run and detached right
		// after it, before the DAG outlives it.
		rd->tracerec = &tr;
		rf_RunDAG(rd);
		rd->tracerec = nullptr;
		if (rd->status != DAG_ENABLE) {
			printf("Unable to verify parity:  can't read the stripe\n");
			ret = RF_PARITY_UNCHECKABLE;
		} else {
			// XORs the data units together and compares the sum with the parity read from disk.
			// Data bytes 0x0f, 0xf0 and 0x01 call for a parity byte of 0xfe. The comparison stops
			// at the first difference, so one message at most is printed per range.
			for (int i = 0; i < nd; i++)
				rf_bxor(buf + (size_t)i * bytes, pbuf, bytes);
			const uint8_t *got = buf + (size_t)nd * bytes;
			for (size_t i = 0; i < bytes; i++)
				if (got[i] != pbuf[i]) {
					ret = RF_PARITY_WRONG;
					if (!correct)
						printf("Parity verify error: byte %d of parity is 0x%x "
						       "should be 0x%x\n",
						    (int)i, got[i], pbuf[i]);
					break;
				}
			if (ret == RF_PARITY_WRONG && rf_verifyParityDebug)
				rf_debug_printf("raid%d: parity of stripe %lld is wrong\n", r->raidid,
				    (long long)psid);
			if (ret == RF_PARITY_WRONG && correct) {
				DAGHeader *wr = rf_MakeSimpleDAG(r, 1, bytes, pbuf, rf_DiskWriteFunc,
				    rf_DiskUndoFunc, "Wnp");
				// The parity address is turned to the recomputed buffer and written by a one-node
				// DAG to the place it was read from.
				pp->bufPtr = pbuf;
				DAGNode *ww = rf_worker(wr, 0);
				ww->params[0].p = pp;
				ww->params[1].p = pbuf;
				ww->params[2].v = (uint64_t)psid;
				ww->params[3].v = p3;
				memset(&tr, 0, sizeof(tr));
				wr->tracerec = &tr;
				rf_RunDAG(wr);
				wr->tracerec = nullptr;
				if (wr->status != DAG_ENABLE) {
					printf("Unable to correct parity in VerifyParity:  can't write "
					       "the stripe\n");
					ret = RF_PARITY_UNFIXABLE;
				} else
					ret = RF_PARITY_FIXED;
				rf_FreeDAG(wr);
			}
		}
	}
	if (hdr != nullptr)
		rf_FreeAccessStripeMap(hdr);
	rf_FreeDAG(rd);
	kmem_free(pbuf, bytes);
	kmem_free(buf, bytes * (size_t)width);
	return ret;
}

int
rf_VerifyParity(RaidArray *r, AccessStripeMap *m, int correct, int flags)
{
	char level = r->layout.map->parityConfig;
	// A level without redundancy has no parity that could be wrong, so it counts as good.
	if (r->layout.map->faultsTolerated == 0)
		return RF_PARITY_GOOD;
	if (level != '1' && level != '4' && level != '5')
		return RF_PARITY_UNCHECKABLE;
	// Relies on the result codes rising with severity. If one range was fixed (1) and another
	// could not be checked (4), the answer is 4. A new code has to be numbered accordingly.
	int worst = RF_PARITY_GOOD;
	for (; m != nullptr; m = m->next)
		for (PhysDiskAddr *p = m->parityInfo; p != nullptr; p = p->next) {
			int v = level == '1' ?
			    rf_VerifyParityRAID1(r, m->raidAddress, p, correct, flags) :
			    rf_VerifyParityBasic(r, m->raidAddress, p, correct, flags);
			if (v > worst)
				worst = v;
		}
	return worst;
}
