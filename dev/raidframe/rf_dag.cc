// DAGs: nodes and their functions (component reads and writes, XOR, null
// steps), the engine that fires a node once its antecedents are done and
// rolls a DAG back before its commit point or forward after it.
//
// A disk node queues its request and returns; the request's completion
// finishes the node, which hands its ready successors to the engine
// thread "raid%d". That thread fires them and ends DAGs whose terminator
// (or, rolling back, whose first node) it is handed.

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "dev/raidframe/rf_debug.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"

// Builds, runs and frees DAGs. Header and nodes come from pools and buffers are charged to the
// header, so rf_FreeDAG can release everything at once. rf_DispatchDAG fires the first node; a
// node function sets a status and ends in rf_FinishNode, which updates the neighbours' counters
// and fires what became ready or puts it on nodeQueue. rf_EngineRunQueue empties that queue,
// called by the engine thread or, when there is none, by a waiter in rf_WaitForFlag. The queue is
// guarded by nodeQueueLock, the emergency buffer lists by emergLock.
void
rf_print_panic_message(int line, const char *file)
{
	static char rf_panicbuf[2048];
	snprintf(rf_panicbuf, sizeof(rf_panicbuf), "raidframe error at line %d file %s", line,
	    file);
	panic("%s", rf_panicbuf);
}

// A macro, so that line and file are those of the place that panics.
#define RF_PANIC() rf_print_panic_message(__LINE__, __FILE__)

// Model.

DAGHeader *
rf_InitHdrNode(RaidArray *r)
{
	auto *h = (DAGHeader *)rf_pool_zget(&rf_pools.dagh, sizeof(DAGHeader));
	h->status = DAG_ENABLE;
	h->raidPtr = r;
	return h;
}

// Each node is chained to its header through listNext, the chain rf_FreeDAG walks; next is a
// separate link, used for the fire and queue lists.
DAGNode *
rf_AllocDAGNode(DAGHeader *h)
{
	auto *n = (DAGNode *)rf_pool_zget(&rf_pools.dagnode, sizeof(DAGNode));
	n->listNext = h->nodes;
	h->nodes = n;
	return n;
}

// Meant to run once on a fresh node: bigPtrs and bigParams are set only when needed, and
// rf_FreeDAG takes a non-null value as memory to release. The caller still has to fill in the
// successor, antecedent, result and parameter slots.
void
rf_InitNode(DAGNode *n, int status, int commit, rf_NodeFunc doFunc, rf_NodeFunc undoFunc,
    int (*wakeFunc)(DAGNode *, int), int nSucc, int nAnt, int nParams, int nResults,
    DAGHeader *h, const char *name)
{
	if (nAnt > RF_MAX_ANTECEDENTS)
		RF_PANIC();
	n->status = status;
	n->commitNode = commit;
	n->doFunc = doFunc;
	n->undoFunc = undoFunc;
	n->wakeFunc = wakeFunc;
	n->numParams = nParams;
	n->numResults = nResults;
	n->numAntecedents = nAnt;
	n->numSuccessors = nSucc;
	n->antecedentsDone = n->successorsFired = n->successorsDone = 0;
	n->name = name;
	n->dagHeader = h;
	n->next = nullptr;
	// One block serves three arrays in the order successors, antecedents, results. With two
	// successors, three antecedents and one result np is 8: successors use slots 0 and 1,
	// antecedents 2 to 4, the result slot 5.
	size_t np = (size_t)nAnt + 2 * (size_t)nSucc + (size_t)nResults;
	DAGNode **blk = n->ptrCache;
	if (np > RF_NODE_PTR_CACHE) {
		// The size is recorded because rf_FreeDAG uses it to tell a cache block from a kmem one;
		// the limit here and the one there must stay the same.
		n->bigPtrsSize = np * sizeof(void *);
		n->bigPtrs = np <= RF_DAGPCACHE_PTRS ? rf_AllocDAGPCache() :
		    kmem_zalloc(n->bigPtrsSize, KM_SLEEP);
		blk = (DAGNode **)n->bigPtrs;
	}
	n->successors = nSucc ? blk : nullptr;
	blk += nSucc;
	n->antecedents = nAnt ? blk : nullptr;
	blk += nAnt;
	n->results = nResults ? (void **)blk : nullptr;
	n->params = nullptr;
	if (nParams > RF_NODE_PARAM_CACHE) {
		n->bigParamsSize = (size_t)nParams * sizeof(DAGParam);
		n->bigParams = nParams <= RF_DAGPCACHE_PARAMS ? rf_AllocDAGPCache() :
		    kmem_zalloc(n->bigParamsSize, KM_SLEEP);
		n->params = (DAGParam *)n->bigParams;
	} else if (nParams > 0)
		n->params = n->paramCache;
}

namespace {

size_t
rf_unit_bytes(const RaidArray *r)
{
	return (size_t)r->layout.sectorsPerStripeUnit << r->logBytesPerSector;
}

// A DAG buffer is a whole stripe unit, or a row of them, whatever is
// asked: then one kept back on the emergency list fits any request.
// Memory without waiting first, the list next, waiting last.
void *
rf_take_buffer(RaidArray *r, int kind, size_t size)
{
	// For a plain buffer r may be null, which is why that kind is settled before the array is
	// touched.
	void *p = kmem_zalloc(size, KM_NOSLEEP);
	if (p != nullptr || kind == RF_ALLOC_PLAIN)
		return p != nullptr ? p : kmem_zalloc(size, KM_SLEEP);
	VPListElem *e = nullptr;
	mutex_enter(&r->emergLock);
	VPListElem **list = kind == RF_ALLOC_IOBUF ? &r->iobufList : &r->stripebufList;
	if (*list != nullptr) {
		e = *list;
		*list = e->next;
		if (kind == RF_ALLOC_IOBUF)
			r->iobufCount--;
		else
			r->stripebufCount--;
	}
	mutex_exit(&r->emergLock);
	if (e == nullptr)
		return kmem_zalloc(size, KM_SLEEP);
	p = e->p;
	rf_FreeVPListElem(e);
	// A buffer from the list still holds old data, while callers get zeroed memory on the other
	// paths.
	memset(p, 0, size);
	return p;
}

// Restocks the emergency list while it is below its target and frees the buffer otherwise. The
// size must be the rounded one that rf_AllocBuffer recorded, since a listed buffer is later handed
// out as a full unit or row.
void
rf_give_buffer(RaidArray *r, void *p, size_t size, int kind)
{
	if (rf_memdebug_shows(p))
		rf_debug_printf("raid%d: buffer %p of %zu bytes given back\n", r ? r->raidid : -1,
		    p, size);
	if (kind != RF_ALLOC_PLAIN && r != nullptr) {
		mutex_enter(&r->emergLock);
		bool io = kind == RF_ALLOC_IOBUF;
		if (io ? r->iobufCount < r->numEmergencyBuffers
		       : r->stripebufCount < r->numEmergencyStripeBuffers) {
			mutex_exit(&r->emergLock);
			VPListElem *e = rf_AllocVPListElem();
			e->p = p;
			mutex_enter(&r->emergLock);
			VPListElem **list = io ? &r->iobufList : &r->stripebufList;
			e->next = *list;
			*list = e;
			if (io)
				r->iobufCount++;
			else
				r->stripebufCount++;
			mutex_exit(&r->emergLock);
			return;
		}
		mutex_exit(&r->emergLock);
	}
	kmem_free(p, size);
}

} // namespace

// Buffers go back first, in a pass of their own, because their pointers, sizes and kinds are
// stored in the list elements that the second pass returns to the pool.
void
rf_FreeAllocList(AllocList *l, RaidArray *r)
{
	for (AllocList *e = l; e != nullptr; e = e->next)
		for (int i = 0; i < e->numPointers; i++)
			rf_give_buffer(r, e->pointers[i], e->sizes[i], e->kinds[i]);
	while (l != nullptr) {
		AllocList *ln = l->next;
		pool_put(&rf_pools.alloclist, l);
		l = ln;
	}
}

// The buffer belongs to the DAG and goes away with it in rf_FreeDAG; callers do not free it
// themselves.
void *
rf_AllocBuffer(RaidArray *r, DAGHeader *h, size_t size)
{
	size_t unit = r != nullptr ? rf_unit_bytes(r) : 0;
	int kind;
	// With a 64 KB unit and five columns, a request for 4 KB becomes a 64 KB unit buffer, 100 KB
	// becomes a 320 KB row, and 400 KB stays as asked and is plain. Without an array each request
	// is plain, and a size of zero is raised to one byte.
	if (unit != 0 && size <= unit) {
		kind = RF_ALLOC_IOBUF;
		size = unit;
	} else if (unit != 0 && size <= unit * r->numColumns) {
		kind = RF_ALLOC_STRIPEBUF;
		size = unit * r->numColumns;
	} else {
		kind = RF_ALLOC_PLAIN;
		size = size ? size : 1;
	}
	void *p = rf_take_buffer(r, kind, size);
	if (rf_memdebug_shows(p))
		rf_debug_printf("raid%d: buffer %p of %zu bytes taken\n", r ? r->raidid : -1, p,
		    size);
	if (h->allocList == nullptr)
		h->allocList = rf_real_MakeAllocList();
	rf_real_AddToAllocList(h->allocList, p, size, kind);
	return p;
}

// Returns 0, or 1 after giving back whatever was already stocked. Five columns get 50 unit buffers
// and 10 row buffers.
int
rf_AllocEmergBuffers(RaidArray *r)
{
	size_t unit = rf_unit_bytes(r);
	r->numEmergencyBuffers = 10 * (int)r->numColumns;
	r->numEmergencyStripeBuffers = 10;
	for (int k = 0; k < 2; k++) {
		bool io = k == 0;
		int want = io ? r->numEmergencyBuffers : r->numEmergencyStripeBuffers;
		size_t size = io ? unit : unit * r->numColumns;
		for (int i = 0; i < want; i++) {
			void *p = kmem_zalloc(size, KM_NOSLEEP);
			if (p == nullptr) {
				printf(io ? "raid%d: failed to allocate emergency buffer!\n"
				          : "raid%d: failed to allocate emergency stripe buffer!\n",
				    r->raidid);
				printf("raid%d: Unable to allocate emergency buffers.\n", r->raidid);
				rf_FreeEmergBuffers(r);
				return 1;
			}
			VPListElem *e = rf_AllocVPListElem();
			e->p = p;
			mutex_enter(&r->emergLock);
			VPListElem **list = io ? &r->iobufList : &r->stripebufList;
			e->next = *list;
			*list = e;
			if (io)
				r->iobufCount++;
			else
				r->stripebufCount++;
			mutex_exit(&r->emergLock);
		}
	}
	return 0;
}

void
rf_FreeEmergBuffers(RaidArray *r)
{
	size_t unit = rf_unit_bytes(r);
	// The lists are detached under the lock and freed outside it. With the targets at zero, a
	// buffer returned later by rf_give_buffer is freed instead of being listed again.
	mutex_enter(&r->emergLock);
	VPListElem *io = r->iobufList, *st = r->stripebufList;
	r->iobufList = r->stripebufList = nullptr;
	r->iobufCount = r->stripebufCount = 0;
	r->numEmergencyBuffers = r->numEmergencyStripeBuffers = 0;
	mutex_exit(&r->emergLock);
	for (int k = 0; k < 2; k++) {
		VPListElem *e = k == 0 ? io : st;
		size_t size = k == 0 ? unit : unit * r->numColumns;
		while (e != nullptr) {
			VPListElem *en = e->next;
			kmem_free(e->p, size);
			rf_FreeVPListElem(e);
			e = en;
		}
	}
}

// Frees a chain of DAGs linked by next; null is allowed. The header goes last, since the lists and
// the array pointer are read from it.
void
rf_FreeDAG(DAGHeader *h)
{
	while (h != nullptr) {
		DAGHeader *hn = h->next;
		rf_FreeAllocList(h->allocList, h->raidPtr);
		rf_FreeAccessStripeMap(h->asmList);
		for (PhysDiskAddr *p = h->pdaCleanupList; p != nullptr;) {
			PhysDiskAddr *pn = p->next;
			rf_FreePDA(p);
			p = pn;
		}
		for (DAGNode *n = h->nodes; n != nullptr;) {
			DAGNode *nn = n->listNext;
			if (n->bigPtrs == nullptr)
				;
			else if (n->bigPtrsSize <= RF_DAGPCACHE_PTRS * sizeof(void *))
				rf_FreeDAGPCache(n->bigPtrs);
			else
				kmem_free(n->bigPtrs, n->bigPtrsSize);
			if (n->bigParams == nullptr)
				;
			else if (n->bigParamsSize <= RF_DAGPCACHE_PARAMS * sizeof(DAGParam))
				rf_FreeDAGPCache(n->bigParams);
			else
				kmem_free(n->bigParams, n->bigParamsSize);
			pool_put(&rf_pools.dagnode, n);
			n = nn;
		}
		pool_put(&rf_pools.dagh, h);
		h = hn;
	}
}

// Engine.

namespace {

// Going forward, a waiting node is ready when all its antecedents are done. Rolling back is the
// mirror image: a good node is ready once all its successors are done.
bool
rf_NodeReady(DAGNode *n)
{
	switch (n->dagHeader->status) {
	case DAG_ENABLE:
	case DAG_ROLL_FORWARD:
		return n->status == NODE_WAIT && n->antecedentsDone == n->numAntecedents;
	case DAG_ROLL_BACKWARD:
		return n->status == NODE_GOOD && n->successorsDone == n->numSuccessors;
	default:
		printf("Execution engine found illegal DAG status in NodeReady\n");
		RF_PANIC();
		return false;
	}
}

// Works in two passes over the next links: first each ready node is marked and counted, then the
// functions run. A function may finish its node at once and change the DAG's status and counters,
// so the marking has to be complete before the first one is called.
void
rf_FireNodeList(DAGNode *list)
{
	for (DAGNode *n = list; n != nullptr; n = n->next) {
		if (!rf_NodeReady(n))
			continue;
		// The request is issued (or not) as the DAG stands when the node
		// fires, not when its turn to run comes.
		if (n->dagHeader->status == DAG_ENABLE)
			n->nodeFlags |= RF_NODE_ISSUE;
		else
			n->nodeFlags &= ~RF_NODE_ISSUE;
		if (n->dagHeader->status != DAG_ROLL_BACKWARD) {
			n->status = NODE_FIRED;
			// Counted when the commit node fires, not when it succeeds, so a commit node that
			// itself fails already sends the DAG forward.
			if (n->commitNode)
				n->dagHeader->numCommits++;
			for (int i = 0; i < n->numAntecedents; i++)
				n->antecedents[i]->successorsFired++;
		} else
			n->status = NODE_RECOVER;
	}
	for (DAGNode *n = list; n != nullptr;) {
		// A node's function may finish it and hand it on: read the link first.
		DAGNode *nn = n->next;
		if (rf_engineDebug && (n->status == NODE_FIRED || n->status == NODE_RECOVER))
			rf_debug_printf("raid%d: %s node %s\n", n->dagHeader->raidPtr->raidid,
			    n->status == NODE_FIRED ? "firing" : "undoing", n->name);
		if (n->status == NODE_FIRED)
			(void)n->doFunc(n);
		else if (n->status == NODE_RECOVER && (n->nodeFlags & RF_NODE_YIELD))
			(void)n->undoFunc(n);
		n = nn;
	}
}

// Completion callback for rf_RunDAG. The header must outlive it, as the waiter goes on using it.
void
rf_dag_wait_done(void *arg)
{
	auto *h = (DAGHeader *)arg;
	h->callbacks++;
	h->waitDone = 1;
	rf_MCPairWakeupFunc(h->waitPair);
}

} // namespace

void
rf_InitEngine(RaidArray *r)
{
	mutex_init(&r->nodeQueueLock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&r->emergLock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&r->nodeQueueCond, "rfnodeq");
	// A bad size is mended in the tunable itself, so it is reported once.
	if (rf_lockTableSize <= 0 || (rf_lockTableSize & (rf_lockTableSize - 1)) != 0) {
		printf("[WARNING:  lock table size must be a power of two.  Setting to %d.]\n", 256);
		rf_lockTableSize = 256;
	}
	r->lockTable = rf_MakeLockTable(rf_lockTableSize);
	r->accessesSuspended = r->accessesInFlight = 0;
	r->suspendReleased = 0;
	r->quiesceWaitList = nullptr;
	r->accessesOutstanding = 0;
	r->nodeQueue = nullptr;
	r->dagsInFlight = 0;
	r->shutdownEngine = 0;
	r->iodoneHead = nullptr;
	// An empty completion queue has its tail pointing at the head, so appending needs no special
	// case.
	r->iodoneTail = &r->iodoneHead;
}

// The engine thread must have been stopped by then, as it sleeps on the condition destroyed here.
void
rf_DestroyEngine(RaidArray *r)
{
	cv_destroy(&r->nodeQueueCond);
	if (r->lockTable != nullptr)
		rf_FreeLockTable(r->lockTable);
	r->lockTable = nullptr;
	mutex_destroy(&r->nodeQueueLock);
	mutex_destroy(&r->emergLock);
}

// Takes the whole queue in one step and works on it unlocked; nodes queued meanwhile wait for the
// next call. Returns false if there was nothing to do, which rf_WaitForFlag uses to decide whether
// to sleep.
bool
rf_EngineRunQueue(RaidArray *r)
{
	mutex_enter(&r->nodeQueueLock);
	DAGNode *q = r->nodeQueue;
	r->nodeQueue = nullptr;
	mutex_exit(&r->nodeQueueLock);
	if (q == nullptr)
		return false;
	DAGNode *fire = nullptr, **ft = &fire;
	while (q != nullptr) {
		// The link is read before the node is handled, because ending its DAG may free the node.
		DAGNode *qn = q->next;
		q->next = nullptr;
		DAGHeader *h = q->dagHeader;
		bool terminal;
		// A node with no neighbours left in the direction of travel ends the DAG: no successors
		// going forward, no antecedents rolling back. Such a node is not fired; the DAG's callback
		// runs in its place.
		if (h->status == DAG_ROLL_BACKWARD)
			terminal = q->numAntecedents == 0;
		else if (h->status == DAG_ENABLE || h->status == DAG_ROLL_FORWARD)
			terminal = q->numSuccessors == 0;
		else {
			RF_PANIC();
			terminal = false;
		}
		if (terminal) {
			r->dagsInFlight--;
			// The callback may free the DAG: the count comes first.
			if (h->doneFunc != nullptr)
				h->doneFunc(h->doneArg);
			else
				h->callbacks++;
		} else {
			*ft = q;
			// Appending through ft keeps the queue's order in the fire list.
			ft = &q->next;
		}
		q = qn;
	}
	rf_FireNodeList(fire);
	return true;
}

void
rf_EngineLoop(RaidArray *r)
{
	mutex_enter(&r->nodeQueueLock);
	while (!r->shutdownEngine) {
		if (r->nodeQueue != nullptr) {
			// rf_EngineRunQueue takes the lock itself and node functions may queue more work under
			// it, so it cannot be held here.
			mutex_exit(&r->nodeQueueLock);
			(void)rf_EngineRunQueue(r);
			mutex_enter(&r->nodeQueueLock);
			continue;
		}
		cv_wait(&r->nodeQueueCond, &r->nodeQueueLock);
	}
	// Tells rf_StopEngine that the thread is out. Shutdown is tested before the queue, so nodes
	// still queued at that moment are left there.
	r->shutdownEngine = 0;
	r->engineRunning = false;
	cv_broadcast(&r->nodeQueueCond);
	mutex_exit(&r->nodeQueueLock);
}

void
rf_StopEngine(RaidArray *r)
{
	mutex_enter(&r->nodeQueueLock);
	if (r->engineRunning) {
		r->shutdownEngine = 1;
		cv_broadcast(&r->nodeQueueCond);
		// Thread and stopper share one condition, hence the broadcasts and the loop: a wakeup may
		// be meant for the other side. Without a running thread the function returns at once.
		while (r->engineRunning)
			cv_wait(&r->nodeQueueCond, &r->nodeQueueLock);
	}
	mutex_exit(&r->nodeQueueLock);
}

// Sleeps until *flag is set, doing completion work meanwhile and, without an engine thread, the
// engine's work too. Whoever sets the flag has to wake iodone_cv, since that is where the waiter
// sleeps.
void
rf_WaitForFlag(RaidArray *r, int *flag)
{
	mutex_enter(&r->iodone_lock);
	while (!*flag) {
		if (r->iodoneHead != nullptr) {
			// Whoever waits completes requests: the thread that would
			// otherwise may itself be waiting for the access lock this
			// waiter holds.
			mutex_exit(&r->iodone_lock);
			(void)rf_DrainIODone(r);
			mutex_enter(&r->iodone_lock);
			continue;
		}
		if (!r->engineRunning) {
			mutex_exit(&r->iodone_lock);
			bool any = rf_EngineRunQueue(r);
			mutex_enter(&r->iodone_lock);
			// The lock was dropped to run the queue, so the flag or a completion may have arrived
			// since; sleeping without looking again could miss that wakeup.
			if (any || *flag || r->iodoneHead != nullptr)
				continue;
			if (r->componentDispatch == nullptr) {
				// Every request completes at once here: nothing can end it.
				printf("raid%d: DAG stalled\n", r->raidid);
				RF_PANIC();
			}
		}
		cv_wait(&r->iodone_cv, &r->iodone_lock);
	}
	mutex_exit(&r->iodone_lock);
}

// Runs a DAG to its end and returns. The caller keeps the header, reads its status and frees it.
void
rf_RunDAG(DAGHeader *h)
{
	h->waitDone = 0;
	MCPair *m = rf_AllocMCPair(h->raidPtr);
	// Stored before the dispatch, because the engine thread can end the DAG before rf_DispatchDAG
	// returns and the callback wakes this pair.
	h->waitPair = m;
	rf_DispatchDAG(h, rf_dag_wait_done, h);
	rf_MCPairWait(m);
	h->waitPair = nullptr;
	rf_FreeMCPair(m);
}

// Starts the DAG and returns 1 without waiting; cb runs later, when the DAG ends. The node
// counters and numCommits are not reset here, so a DAG is good for one run.
int
rf_DispatchDAG(DAGHeader *h, void (*cb)(void *), void *arg)
{
	RaidArray *r = h->raidPtr;
	h->doneFunc = cb;
	h->doneArg = arg;
	h->numNodesCompleted = 0;
	h->status = DAG_ENABLE;
	if (rf_validateDAGDebug && rf_ValidateDAG(h) != 0)
		RF_PANIC();
	if (rf_printDAGsDebug)
		rf_PrintDAG(h);
	// Counted before the first node fires, as the DAG may come to its end while it is still being
	// fired.
	r->dagsInFlight++;
	// rf_FireNodeList follows next, so the link is cleared to make this a list of one.
	h->successors[0]->next = nullptr;
	rf_FireNodeList(h->successors[0]);
	return 1;
}

// Called once a node has its final status. Context 0 means the caller may run further nodes
// itself, so what became ready is fired here; context 1 comes from a completion, and ready nodes
// go to the engine's queue. Null and skipped nodes are finished on the spot in both cases, by
// recursion.
int
rf_FinishNode(DAGNode *n, int context)
{
	DAGHeader *h = n->dagHeader;
	h->numNodesCompleted++;
	if (rf_engineDebug)
		rf_debug_printf("raid%d: node %s finished, status %d\n", h->raidPtr->raidid, n->name,
		    n->status);
	switch (n->status) {
	case NODE_GOOD:
	case NODE_UNDONE:
	case NODE_SKIPPED:	// completes like a good node, its successors skipped in turn
		break;
	case NODE_BAD:
		// Once a commit node has fired the DAG can only go on. A DAG without commit nodes has
		// nothing to undo and also goes forward; otherwise a failure turns it back.
		h->status = (h->numCommits > 0 || h->numCommitNodes == 0) ? DAG_ROLL_FORWARD :
		    DAG_ROLL_BACKWARD;
		break;
	case NODE_PANIC:
		printf("UNDO of a node failed!!!\n");
		break;
	default:
		printf("node finished execution with an illegal status!!!\n");
		RF_PANIC();
	}
	RaidArray *r = h->raidPtr;
	// The counters of nodes shared with other finishing nodes change
	// under the queue lock: completions of one DAG may run in two threads.
	mutex_enter(&r->nodeQueueLock);
	for (int i = 0; i < n->numAntecedents; i++)
		n->antecedents[i]->successorsDone++;
	DAGNode *nul = nullptr, *skip = nullptr, *fire = nullptr, *qlist = nullptr;
	DAGNode **qt = &qlist;
	if (h->status == DAG_ENABLE || h->status == DAG_ROLL_FORWARD) {
		for (int i = 0; i < n->numSuccessors; i++) {
			DAGNode *s = n->successors[i];
			// Counting under the lock means that just one finishing antecedent sees the full
			// count, so a successor is put on a list once.
			if (++s->antecedentsDone != s->numAntecedents)
				continue;
			bool bad = false;
			// Failure spreads along true-data links: if a read fails, the XOR that needs its
			// buffer is skipped, and so is a write that needs the XOR's result. Other kinds of
			// link only order the nodes and let the successor run.
			for (int j = 0; j < s->numAntecedents; j++)
				if (s->antType[j] == ANT_TRUE_DATA &&
				    (s->antecedents[j]->status == NODE_BAD ||
					s->antecedents[j]->status == NODE_SKIPPED))
					bad = true;
			// Tested before bad, so a null node ends as good even behind a failed one and the
			// skipping stops there.
			if (s->doFunc == rf_NullNodeFunc) {
				s->next = nul;
				nul = s;
			} else if (bad) {
				s->next = skip;
				skip = s;
			} else if (context == 0) {
				s->next = fire;
				fire = s;
			} else {
				s->next = nullptr;
				*qt = s;
				qt = &s->next;
			}
		}
	} else if (h->status == DAG_ROLL_BACKWARD) {
		for (int i = 0; i < n->numAntecedents; i++) {
			DAGNode *a = n->antecedents[i];
			// An antecedent is left alone while a successor it fired is still running; the last
			// one to finish takes it further back.
			if (a->successorsDone != a->successorsFired)
				continue;
			if (a->undoFunc == rf_NullNodeFunc) {
				a->next = nul;
				nul = a;
			} else if (context == 0) {
				a->next = fire;
				fire = a;
			} else {
				a->next = nullptr;
				*qt = a;
				qt = &a->next;
			}
		}
	} else {
		printf("Engine found illegal DAG status in PropagateResults()\n");
		RF_PANIC();
	}
	// qt addresses the last link of the new nodes, so they go in front of the existing queue in
	// their own order.
	if (qlist != nullptr) {
		*qt = r->nodeQueue;
		r->nodeQueue = qlist;
		cv_broadcast(&r->nodeQueueCond);
	}
	mutex_exit(&r->nodeQueueLock);
	bool fwd = h->status != DAG_ROLL_BACKWARD;
	DAGNode **lists[2] = {&skip, &nul};
	for (DAGNode **l : lists) {
		if (!fwd && l == &skip)
			continue;
		// Must come after the unlock, since the recursive call takes nodeQueueLock again. The link
		// is read first because the call may put other nodes on lists.
		for (DAGNode *s = *l; s != nullptr;) {
			DAGNode *sn = s->next;
			s->status = l == &skip ? NODE_SKIPPED : NODE_GOOD;
			// These nodes do not pass through rf_FireNodeList, so its bookkeeping of fired
			// successors and commits is repeated here.
			if (fwd) {
				for (int j = 0; j < s->numAntecedents; j++)
					s->antecedents[j]->successorsFired++;
				if (s->commitNode)
					h->numCommits++;
			}
			(void)rf_FinishNode(s, context);
			s = sn;
		}
	}
	rf_FireNodeList(fire);
	return 0;
}

// Node functions.

int
rf_NullNodeFunc(DAGNode *n)
{
	n->status = NODE_GOOD;
	return rf_FinishNode(n, 0);
}

int
rf_NullNodeUndoFunc(DAGNode *n)
{
	n->status = NODE_UNDONE;
	return rf_FinishNode(n, 0);
}

// Does the same as rf_NullNodeFunc but has to remain a separate function: a terminator recognised
// as a null node would be finished inline and not reach the queue, where rf_EngineRunQueue ends
// the DAG.
int
rf_TerminateFunc(DAGNode *n)
{
	n->status = NODE_GOOD;
	return rf_FinishNode(n, 0);
}

int
rf_TerminateUndoFunc(DAGNode *)
{
	return 0;
}

// Turns an error code into a node status according to what the node was doing: a fired node
// becomes good or bad, a node being undone becomes undone or panic. Any other state means the node
// was completed twice or was not started. Context 1 leaves the successors to the engine.
int
rf_GenericWakeupFunc(DAGNode *n, int status)
{
	switch (n->status) {
	case NODE_FIRED:
		n->status = status ? NODE_BAD : NODE_GOOD;
		break;
	case NODE_RECOVER:
		n->status = status ? NODE_PANIC : NODE_UNDONE;
		break;
	default:
		printf("rf_GenericWakeupFunc:");
		printf("node->status is %d,", n->status);
		printf("status is %d \n", status);
		RF_PANIC();
	}
	return rf_FinishNode(n, 1);
}

namespace {

void
rf_disk_node_done(void *arg, int error)
{
	auto *n = (DAGNode *)arg;
	// The request is freed before the node is woken, because the wakeup may let the DAG end and
	// the node be freed with it.
	rf_FreeDiskQueueData((DiskQueueData *)n->requestData);
	n->requestData = nullptr;
	(void)n->wakeFunc(n, error);
}

// Parameters are the disk address, the buffer, a value passed on to the request, and a packed
// word. The node is finished by its wakeFunc, either from the request's completion or directly
// when there is no queue for the column.
int
rf_disk_node(DAGNode *n, bool write)
{
	DAGHeader *h = n->dagHeader;
	RaidArray *r = h->raidPtr;
	auto *pda = (PhysDiskAddr *)n->params[0].p;
	uint32_t p3 = (uint32_t)n->params[3].v;
	// The low four bits are the priority and the bits from 8 up the unit: 0x302 gives priority 2
	// and unit 3.
	int pri = (int)(p3 & 0xF), unit = (int)(p3 >> 8);
	bool queued = r->queues != nullptr && (u_int)pda->column < r->numQueues;
	int error = 0;
	if (!(n->nodeFlags & RF_NODE_ISSUE)) {
		// A DAG no longer running forward moves no data, but the node
		// still ends behind what its column has outstanding.
		if (queued) {
			DiskQueueData *req = rf_CreateDiskQueueData('n', pda->startSector,
			    pda->numSectors, n->params[1].p, n->params[2].v, unit, rf_disk_node_done,
			    n, r);
			req->trace = h->tracerec;
			n->requestData = req;
			rf_DiskIOEnqueue(&r->queues[pda->column], req, pri);
			return 0;
		}
		return n->wakeFunc(n, 0);
	}
	if (pda->numSectors > 0) {
		uint64_t sec = pda->startSector, ns = pda->numSectors;
		// Nothing past a component's data area is read or written.
		if (r->sectorsPerDisk != 0 && sec + ns > r->sectorsPerDisk)
			ns = sec < r->sectorsPerDisk ? r->sectorsPerDisk - sec : 0;
		if (ns > 0 && h->tracerec != nullptr)
			h->tracerec->physIOCount++;
		if (ns > 0 && queued) {
			r->physIOsIssued++;
			DiskQueueData *req = rf_CreateDiskQueueData(write ? 'w' : 'r', sec, ns,
			    n->params[1].p, n->params[2].v, unit, rf_disk_node_done, n, r);
			req->trace = h->tracerec;
			n->requestData = req;
			// The completion finishes the node.
			rf_DiskIOEnqueue(&r->queues[pda->column], req, pri);
			return 0;
		}
		// Without a queue the transfer is synchronous, so its error is known at once and is
		// reported to rf_ComponentError before the node finishes.
		if (ns > 0) {
			r->physIOsIssued++;
			if (r->componentIO == nullptr)
				error = ENXIO;
			else
				error = r->componentIO(r, pda->column, write, sec, ns, n->params[1].p);
			if (error)
				rf_ComponentError(r, pda->column);
		}
	}
	return n->wakeFunc(n, error);
}

} // namespace

// A failing component, a column or a spare serving one, is taken out of
// service while the set can still absorb a failure; the access then runs
// again around it.
void
rf_ComponentError(RaidArray *r, int idx)
{
	mutex_enter(&r->mutex);
	// Spares are numbered after the columns: with five columns, index 5 is the first spare.
	int s = idx >= 0 && idx < (int)(r->numColumns + r->numSpares) ? r->Disks[idx].status : -1;
	// A component already marked failed is not counted again, so a burst of errors from one disk
	// uses up one failure. When the set can take no more failures, the state is left as it is.
	bool mark = (s == RF_COMP_OPTIMAL || s == RF_COMP_USED_SPARE) &&
	    r->numFailures < r->layout.map->faultsTolerated;
	if (mark) {
		printf("raid%d: IO Error.  Marking %s as failed.\n", r->raidid, r->Disks[idx].devname);
		r->Disks[idx].status = RF_COMP_FAILED;
		r->status = RF_ARRAY_DEGRADED;
		r->numFailures++;
		r->numNewFailures++;
		r->parityGood = 0;
	}
	mutex_exit(&r->mutex);
}

int
rf_DiskReadFunc(DAGNode *n)
{
	return rf_disk_node(n, false);
}

int
rf_DiskWriteFunc(DAGNode *n)
{
	return rf_disk_node(n, true);
}

// Undoing a disk node moves no data; the no-op only ends it behind what
// its column has outstanding.
int
rf_DiskUndoFunc(DAGNode *n)
{
	DAGHeader *h = n->dagHeader;
	RaidArray *r = h->raidPtr;
	auto *pda = (PhysDiskAddr *)n->params[0].p;
	// With no queue for the column there is nothing to wait behind, and the undo ends immediately.
	if (r->queues == nullptr || (u_int)pda->column >= r->numQueues)
		return n->wakeFunc(n, 0);
	DiskQueueData *req = rf_CreateDiskQueueData('n', 0, 0, nullptr, 0, 0, rf_disk_node_done, n,
	    r);
	req->trace = h->tracerec;
	n->requestData = req;
	rf_DiskIOEnqueue(&r->queues[pda->column], req, RF_IO_NORMAL_PRIORITY);
	return 0;
}

int
rf_DiskReadMirrorUndoFunc(DAGNode *)
{
	return 0;
}

namespace {

// Distance between unsigned sectors, ordered so that the subtraction cannot wrap.
uint64_t
rf_seek(uint64_t a, uint64_t b)
{
	return a > b ? a - b : b - a;
}

} // namespace

int
rf_DiskReadMirrorIdleFunc(DAGNode *n)
{
	RaidArray *r = n->dagHeader->raidPtr;
	auto *pri = (PhysDiskAddr *)n->params[0].p, *mir = (PhysDiskAddr *)n->params[4].p;
	// A dead copy is never read; with stale parity the copies may differ
	// and the primary is the one to trust; otherwise the shorter queue,
	// then the nearer head, the primary winning ties.
	bool swap = false;
	if (!rf_dead_disk(r->Disks[mir->column].status)) {
		if (rf_dead_disk(r->Disks[pri->column].status))
			swap = true;
		else if (r->parityGood != 0 && r->queues != nullptr &&
		    (u_int)pri->column < r->numQueues && (u_int)mir->column < r->numQueues) {
			DiskQueue *qp = &r->queues[pri->column], *qm = &r->queues[mir->column];
			// The load is what waits plus what is already at the disk. With loads 3 and 2 the
			// mirror is read. With equal loads, heads at 1000 and 5000 and both copies at 4800,
			// the distances are 3800 and 200, so again the mirror wins.
			int lp = qp->queueLength + qp->numOutstanding;
			int lm = qm->queueLength + qm->numOutstanding;
			swap = lm < lp || (lm == lp && rf_seek(qm->lastDeqSector, mir->startSector) <
			    rf_seek(qp->lastDeqSector, pri->startSector));
		}
	}
	// rf_disk_node looks at parameter 0 alone, so exchanging the two addresses redirects the read
	// and keeps the other copy in parameter 4.
	if (swap) {
		n->params[0].p = mir;
		n->params[4].p = pri;
	}
	return rf_DiskReadFunc(n);
}

// The length n is in 32-bit words, not bytes, and both pointers must be aligned for them; rf_bxor
// sees to both.
int
rf_longword_bxor(const uint32_t *src, uint32_t *dst, size_t n)
{
	if (src == nullptr || dst == nullptr)
		return EFAULT;
	for (size_t i = 0; i < n; i++)
		dst[i] ^= src[i];
	return 0;
}

int
rf_bxor(const void *src, void *dst, size_t len)
{
	if (src == nullptr || dst == nullptr)
		return EFAULT;
	// Combining the addresses and the length tests all three for a multiple of four at once. A
	// destination at 0x2002 leaves bit 1 set, and the whole buffer is then done byte by byte.
	if ((((uintptr_t)src | (uintptr_t)dst | len) & 3) != 0) {
		for (size_t i = 0; i < len; i++)
			((uint8_t *)dst)[i] ^= ((const uint8_t *)src)[i];
		return 0;
	}
	return rf_longword_bxor((const uint32_t *)src, (uint32_t *)dst, len / 4);
}

namespace {

// The kinds differ in where an operand lands in the result: at its offset within the stripe unit,
// at the start, or at its offset relative to the failed address.
enum { XOR_REGULAR, XOR_SIMPLE, XOR_RECOVERY };

// Parameters are pairs of address and buffer, with the array last; the recovery kind has the
// failed address just before the array. The result buffer must already hold its starting value,
// since operands are folded into it. A DAG no longer running normally skips the work, but the node
// still finishes.
int
rf_xor_node(DAGNode *n, int kind)
{
	int result = 0;
	if (n->dagHeader->status == DAG_ENABLE) {
		struct timeval t0;
		microuptime(&t0);
		auto *r = (RaidArray *)n->params[n->numParams - 1].p;
		uint64_t S = r->layout.sectorsPerStripeUnit;
		int lim = n->numParams - 1;
		uint64_t foff = 0;
		if (kind == XOR_RECOVERY) {
			lim = n->numParams - 2;
			foff = ((PhysDiskAddr *)n->params[n->numParams - 2].p)->startSector % S;
		}
		auto *dst = (uint8_t *)n->results[0];
		for (int i = 0; i + 1 < lim; i += 2) {
			auto *pda = (PhysDiskAddr *)n->params[i].p;
			auto *buf = (uint8_t *)n->params[i + 1].p;
			// The result buffer may itself be listed as an operand. Its data is already in place,
			// and XORing it with itself would wipe it out.
			if (buf == dst)
				continue;
			uint64_t off = 0;
			// With S at 128, 512-byte sectors and an operand starting at sector 304, the offset in
			// the unit is 48: the regular kind writes at byte 24576. In recovery with the failed
			// address at 160, foff is 32 and the operand lands 16 sectors in, at byte 8192.
			// Recovery therefore needs operands that start no lower in their unit than the failed
			// address.
			if (kind == XOR_REGULAR)
				off = (pda->startSector % S) << r->logBytesPerSector;
			else if (kind == XOR_RECOVERY)
				off = (pda->startSector % S - foff) << r->logBytesPerSector;
			result = rf_bxor(buf, dst + off, pda->numSectors << r->logBytesPerSector);
		}
		// Unlocked like the rest of the trace: one DAG's nodes share it.
		if (n->dagHeader->tracerec != nullptr)
			n->dagHeader->tracerec->xorUs += rf_us_since(&t0);
	}
	return rf_GenericWakeupFunc(n, result);
}

} // namespace

int
rf_RegularXorFunc(DAGNode *n)
{
	return rf_xor_node(n, XOR_REGULAR);
}

int
rf_SimpleXorFunc(DAGNode *n)
{
	return rf_xor_node(n, XOR_SIMPLE);
}

int
rf_RecoveryXorFunc(DAGNode *n)
{
	return rf_xor_node(n, XOR_RECOVERY);
}
