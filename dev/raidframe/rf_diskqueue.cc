// The per-component disk queues and the five queueing disciplines: first
// come first served with a low priority class, CVSCAN (weighted choice of
// direction), shortest seek first, elevator scan and circular scan.
//
// A request goes to its component at once while the component has room
// (and nothing of higher priority is there); the rest wait in the
// discipline until a completion makes room.

#include "dev/raidframe/rf_diskqueue.h"
#include "dev/raidframe/rf_debug.h"
#include "dev/raidframe/rf_dag.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

// FIFO.

struct FifoHeader {
	// Requests are linked through their own next field, so queueing allocates nothing. Head and
	// tail of a class are null together; fifo_append tells an empty list by its tail.
	DiskQueueData *highHead, *highTail, *lowHead, *lowTail;
	int	highCount, lowCount;
};

void *
rf_FifoCreate(uint64_t)
{
	return kmem_zalloc(sizeof(FifoHeader), KM_SLEEP);
}

void
rf_FifoDestroy(void *h)
{
	kmem_free(h, sizeof(FifoHeader));
}

void
fifo_append(DiskQueueData **head, DiskQueueData **tail, DiskQueueData *r)
{
	r->next = nullptr;
	if (*tail != nullptr)
		(*tail)->next = r;
	else
		*head = r;
	*tail = r;
}

// Priority 1 joins the high class and any other value the low one; within a class the order is
// that of arrival.
void
rf_FifoEnqueue(void *v, DiskQueueData *r, int pri)
{
	auto *q = (FifoHeader *)v;
	if (pri == 1) {
		fifo_append(&q->highHead, &q->highTail, r);
		q->highCount++;
	} else {
		fifo_append(&q->lowHead, &q->lowTail, r);
		q->lowCount++;
	}
	// The disk queue counts what it hands over: a difference means a
	// request was lost or counted twice on the way.
	DiskQueue *dq = r->queue;
	// This runs after the request is counted here, so the disk queue has to raise queueLength
	// before it calls Enqueue, or the lengths differ by one.
	if (dq != nullptr && q->highCount + q->lowCount != dq->queueLength) {
		printf("Queue lengths differ!: %d %d %d\n", q->highCount, q->lowCount,
		    dq->queueLength);
		printf("%d %d %d\n", dq->numOutstanding, dq->maxOutstanding, dq->column);
	}
}

// The low class is served only while the high class is empty. Taking the last request of a class
// also clears its tail, which would otherwise still point at the request handed out.
DiskQueueData *
rf_FifoDequeue(void *v)
{
	auto *q = (FifoHeader *)v;
	DiskQueueData *r = q->highHead;
	if (r != nullptr) {
		q->highHead = r->next;
		if (q->highHead == nullptr)
			q->highTail = nullptr;
		q->highCount--;
	} else if ((r = q->lowHead) != nullptr) {
		q->lowHead = r->next;
		if (q->lowHead == nullptr)
			q->lowTail = nullptr;
		q->lowCount--;
	}
	if (r != nullptr)
		r->next = nullptr;
	return r;
}

DiskQueueData *
rf_FifoPeek(void *v)
{
	auto *q = (FifoHeader *)v;
	return q->highHead != nullptr ? q->highHead : q->lowHead;
}

// Moves the matching low requests to the end of the high class in their existing order and returns
// how many moved. The successor is read first because fifo_append clears r->next.
int
rf_FifoPromote(void *v, uint64_t psid, int ru)
{
	auto *q = (FifoHeader *)v;
	int n = 0;
	DiskQueueData *prev = nullptr;
	for (DiskQueueData *r = q->lowHead; r != nullptr;) {
		DiskQueueData *next = r->next;
		if (r->parityStripeID == psid && r->reconUnit == ru) {
			if (prev != nullptr)
				prev->next = next;
			else
				q->lowHead = next;
			// When r was the sole entry, prev is null and the tail becomes null along with the
			// head.
			if (q->lowTail == r)
				q->lowTail = prev;
			q->lowCount--;
			fifo_append(&q->highHead, &q->highTail, r);
			q->highCount++;
			n++;
		} else
			prev = r;
		r = next;
	}
	return n;
}

// SSTF, SCAN and CSCAN.

enum { SSTF_DIR_LEFT = 1, SSTF_DIR_RIGHT = 2, SSTF_DIR_EITHER = 3 };

// Kept in ascending sectorOffset, so the head is the lowest request and the tail the highest. The
// back links let do_dequeue unlink from the middle without a search.
struct SstfList {
	DiskQueueData *head, *tail;
	int	length;
};

// A request is put left or right by comparing it with lastSector when it is queued, and it is not
// sorted again as the arm moves. Low priority requests share one list whatever their side.
struct SstfHeader {
	SstfList left, right, lowPriority;
	uint64_t lastSector;
	int	direction;
	int	allowReverse;
};

// The offsets are unsigned, so the smaller is taken from the larger; a plain a - b would wrap for
// a below b.
uint64_t
dist(uint64_t a, uint64_t b)
{
	return a > b ? a - b : b - a;
}

void
do_sstf_ord_q(SstfList *l, DiskQueueData *r)
{
	l->length++;
	r->next = r->prev = nullptr;
	if (l->head == nullptr) {
		l->head = l->tail = r;
		return;
	}
	if (r->sectorOffset <= l->head->sectorOffset) {
		r->next = l->head;
		l->head->prev = r;
		l->head = r;
		return;
	}
	if (r->sectorOffset > l->tail->sectorOffset) {
		r->prev = l->tail;
		l->tail->next = r;
		l->tail = r;
		return;
	}
	// Both ends are dealt with above, so the scan stops before running off the list and at an
	// entry whose prev is set. With 10, 30, 50 queued, 20 stops at 30 and goes in before it.
	DiskQueueData *s = l->head;
	while (s->sectorOffset < r->sectorOffset)
		s = s->next;
	r->next = s;
	r->prev = s->prev;
	s->prev->next = r;
	s->prev = r;
}

// r must be on this very list: a null neighbour is taken to mean that r is the list's head or
// tail, and that end is rewritten.
DiskQueueData *
do_dequeue(SstfList *l, DiskQueueData *r)
{
	if (r->prev != nullptr)
		r->prev->next = r->next;
	else
		l->head = r->next;
	if (r->next != nullptr)
		r->next->prev = r->prev;
	else
		l->tail = r->prev;
	r->next = r->prev = nullptr;
	l->length--;
	return r;
}

// Finds the nearest request below the arm (lc) and the nearest at or above it (rc), then lets the
// direction choose. If that side is empty, the direction is turned over when reversing is allowed;
// otherwise the head, the lowest sector, is picked, which is the circular wrap. With take false
// the list stays as it was.
DiskQueueData *
closest_to_arm(SstfList *l, uint64_t arm, int *dir, int allowReverse, bool take)
{
	if (l->head == nullptr)
		return nullptr;
	DiskQueueData *lc = nullptr, *rc = nullptr;
	for (DiskQueueData *r = l->head; r != nullptr; r = r->next) {
		if (r->sectorOffset < arm) {
			if (lc == nullptr || dist(r->sectorOffset, arm) < dist(lc->sectorOffset, arm))
				lc = r;
		} else if (rc == nullptr || dist(r->sectorOffset, arm) < dist(rc->sectorOffset, arm))
			rc = r;
	}
	DiskQueueData *pick = nullptr;
	if (*dir == SSTF_DIR_RIGHT && rc != nullptr)
		pick = rc;
	else if (*dir == SSTF_DIR_LEFT && lc != nullptr)
		pick = lc;
	else if (*dir == SSTF_DIR_EITHER) {
		// With the arm at 100 and requests at 90 and 105, the distances are 10 and 5, so 105 wins;
		// a tie goes to the lower sector.
		if (lc == nullptr || rc == nullptr)
			pick = lc != nullptr ? lc : rc;
		else
			pick = dist(rc->sectorOffset, arm) < dist(lc->sectorOffset, arm) ? rc : lc;
	} else if (allowReverse) {
		*dir = *dir == SSTF_DIR_RIGHT ? SSTF_DIR_LEFT : SSTF_DIR_RIGHT;
		// The list is not empty and the old side was, so the other side must hold a request and
		// pick is not null.
		pick = *dir == SSTF_DIR_RIGHT ? rc : lc;
	} else
		pick = l->head;
	return take ? do_dequeue(l, pick) : pick;
}

// The zeroed header means three empty lists and an arm at sector 0, so normal requests first
// gather on the right.
void *
sstf_create(int dir, int allow)
{
	auto *h = (SstfHeader *)kmem_zalloc(sizeof(SstfHeader), KM_SLEEP);
	h->direction = dir;
	h->allowReverse = allow;
	return h;
}

void *
rf_SstfCreate(uint64_t)
{
	return sstf_create(SSTF_DIR_EITHER, 1);
}

void *
rf_ScanCreate(uint64_t)
{
	return sstf_create(SSTF_DIR_RIGHT, 1);
}

void *
rf_CscanCreate(uint64_t)
{
	return sstf_create(SSTF_DIR_RIGHT, 0);
}

void
rf_SstfDestroy(void *h)
{
	kmem_free(h, sizeof(SstfHeader));
}

void
rf_SstfEnqueue(void *v, DiskQueueData *r, int pri)
{
	auto *h = (SstfHeader *)v;
	if (pri == RF_IO_LOW_PRIORITY)
		do_sstf_ord_q(&h->lowPriority, r);
	else
		do_sstf_ord_q(r->sectorOffset < h->lastSector ? &h->left : &h->right, r);
}

// Moves the arm to the start of the request handed out; a null request leaves it where it was.
DiskQueueData *
taken(SstfHeader *h, DiskQueueData *r)
{
	if (r != nullptr)
		h->lastSector = r->sectorOffset;
	return r;
}

// Low priority requests get a turn only when left and right are both empty. With both filled, the
// nearest candidates are the head of the right list and the tail of the left one, and a tie goes
// left.
DiskQueueData *
rf_SstfDequeue(void *v)
{
	auto *h = (SstfHeader *)v;
	SstfList *L = &h->left, *R = &h->right;
	uint64_t a = h->lastSector;
	if (L->head == nullptr && R->head == nullptr)
		return taken(h, closest_to_arm(&h->lowPriority, a, &h->direction, h->allowReverse,
		    true));
	DiskQueueData *r;
	// The arm can end up at the far end of a list, with the rest of it behind, so both ends are
	// compared. With 100 and 190 queued and the arm at 180, the distances are 80 and 10 and the
	// tail goes first.
	if (L->head == nullptr)
		r = do_dequeue(R, dist(R->head->sectorOffset, a) < dist(R->tail->sectorOffset, a) ?
		    R->head : R->tail);
	else if (R->head == nullptr)
		r = do_dequeue(L, dist(L->head->sectorOffset, a) < dist(L->tail->sectorOffset, a) ?
		    L->head : L->tail);
	else if (dist(R->head->sectorOffset, a) < dist(L->tail->sectorOffset, a))
		r = do_dequeue(R, R->head);
	else
		r = do_dequeue(L, L->tail);
	return taken(h, r);
}

// Keeps going in the current direction while that side has requests: upward from the right list's
// head, downward from the left list's tail. The direction is changed here when one side is empty
// and the other is not.
DiskQueueData *
rf_ScanDequeue(void *v)
{
	auto *h = (SstfHeader *)v;
	SstfList *L = &h->left, *R = &h->right;
	if (L->head == nullptr && R->head == nullptr)
		return taken(h, closest_to_arm(&h->lowPriority, h->lastSector, &h->direction,
		    h->allowReverse, true));
	DiskQueueData *r;
	if (L->head == nullptr) {
		h->direction = SSTF_DIR_RIGHT;
		r = do_dequeue(R, R->head);
	} else if (R->head == nullptr) {
		h->direction = SSTF_DIR_LEFT;
		r = do_dequeue(L, L->tail);
	} else
		r = h->direction == SSTF_DIR_RIGHT ? do_dequeue(R, R->head) : do_dequeue(L, L->tail);
	return taken(h, r);
}

DiskQueueData *
rf_CscanDequeue(void *v)
{
	auto *h = (SstfHeader *)v;
	SstfList *L = &h->left, *R = &h->right;
	// Nothing is left ahead, so the whole left list becomes the right one. It is already in
	// ascending order, and the next sweep starts from its lowest sector.
	if (R->head == nullptr && L->head != nullptr) {
		*R = *L;
		*L = SstfList{};
	}
	if (R->head != nullptr)
		return taken(h, do_dequeue(R, R->head));
	return taken(h, closest_to_arm(&h->lowPriority, h->lastSector, &h->direction,
	    h->allowReverse, true));
}

DiskQueueData *
rf_SstfPeek(void *v)
{
	auto *h = (SstfHeader *)v;
	SstfList *L = &h->left, *R = &h->right;
	uint64_t a = h->lastSector;
	// closest_to_arm may turn the direction over, so it gets a copy: a peek must not change what
	// the next dequeue does.
	int dir = h->direction;
	if (L->head == nullptr)
		return R->head != nullptr ? R->head :
		    closest_to_arm(&h->lowPriority, a, &dir, h->allowReverse, false);
	if (R->head == nullptr)
		return L->head;
	return dist(R->head->sectorOffset, a) < dist(L->tail->sectorOffset, a) ? R->head : L->tail;
}

DiskQueueData *
rf_ScanPeek(void *v)
{
	auto *h = (SstfHeader *)v;
	SstfList *L = &h->left, *R = &h->right;
	int dir = h->direction;
	if (L->head == nullptr)
		return R->head != nullptr ? R->head :
		    closest_to_arm(&h->lowPriority, h->lastSector, &dir, h->allowReverse, false);
	return R->head != nullptr && h->direction == SSTF_DIR_RIGHT ? R->head : L->tail;
}

DiskQueueData *
rf_CscanPeek(void *v)
{
	auto *h = (SstfHeader *)v;
	int dir = h->direction;
	if (h->right.head != nullptr)
		return h->right.head;
	if (h->left.head != nullptr)
		return h->left.head;
	return closest_to_arm(&h->lowPriority, h->lastSector, &dir, h->allowReverse, false);
}

// Each match leaves the low priority list and is queued again with priority 1, which sorts it by
// the arm's present position. The successor is read beforehand because do_dequeue clears the
// links.
int
rf_SstfPromote(void *v, uint64_t psid, int ru)
{
	auto *h = (SstfHeader *)v;
	int n = 0;
	for (DiskQueueData *r = h->lowPriority.head; r != nullptr;) {
		DiskQueueData *next = r->next;
		if (r->parityStripeID == psid && r->reconUnit == ru) {
			do_dequeue(&h->lowPriority, r);
			rf_SstfEnqueue(h, r, 1);
			n++;
		}
		r = next;
	}
	return n;
}

// CVSCAN.

enum { CVSCAN_LEFT = 0, CVSCAN_RIGHT = 1 };

// The left and right lists hold requests of one priority, nextPriority, split at currentBlock;
// lower priorities wait on the back burner. The left list descends and the right one ascends, so
// both begin with the request nearest to the arm.
struct CvscanHeader {
	int	rangeForAverage;
	int	changePenalty;
	int	direction;
	// One past the last sector of the request dequeued most recently.
	uint64_t currentBlock;
	int	nextPriority;
	DiskQueueData *leftList;
	int	leftCount;
	DiskQueueData *rightList;
	int	rightCount;
	DiskQueueData *backBurner;
};

void *
rf_CvscanCreate(uint64_t spd)
{
	auto *h = (CvscanHeader *)kmem_zalloc(sizeof(CvscanHeader), KM_SLEEP);
	h->rangeForAverage = 2;
	// Turning round costs a fifth of the disk for each request weighed: with 1000 sectors the
	// penalty is 200, or 400 when two are weighed.
	h->changePenalty = (int)(spd / 5);
	if (h->changePenalty < 0)
		h->changePenalty = 0;
	h->direction = CVSCAN_RIGHT;
	return h;
}

void
rf_CvscanDestroy(void *h)
{
	kmem_free(h, sizeof(CvscanHeader));
}

void
insert_right(DiskQueueData **l, DiskQueueData *r)
{
	while (*l != nullptr && (*l)->sectorOffset <= r->sectorOffset)
		l = &(*l)->next;
	r->next = *l;
	*l = r;
}

// The mirror of insert_right: highest sector first. A request with an equal sector goes in front
// of those already there, whereas insert_right puts it behind them.
void
insert_left(DiskQueueData **l, DiskQueueData *r)
{
	while (*l != nullptr && (*l)->sectorOffset > r->sectorOffset)
		l = &(*l)->next;
	r->next = *l;
	*l = r;
}

void
PriorityInsert(DiskQueueData **l, DiskQueueData *r)
{
	while (*l != nullptr && (*l)->priority > r->priority)
		l = &(*l)->next;
	r->next = *l;
	*l = r;
}

// Sorts a request by its priority against nextPriority: a lower one goes to the back burner, an
// equal one to the side of the arm it lies on. When both lists are empty, the request itself sets
// the level.
void
RealEnqueue(CvscanHeader *h, DiskQueueData *r)
{
	if (h->leftCount == 0 && h->rightCount == 0)
		h->nextPriority = r->priority;
	// A more urgent request sends both lists to the back burner before it is queued. Without this,
	// requests of two priorities would mix and the scan would weigh them alike.
	if (r->priority > h->nextPriority) {
		DiskQueueData *lists[2] = {h->leftList, h->rightList};
		for (DiskQueueData *l : lists)
			while (l != nullptr) {
				DiskQueueData *n = l->next;
				PriorityInsert(&h->backBurner, l);
				l = n;
			}
		h->leftList = h->rightList = nullptr;
		h->leftCount = h->rightCount = 0;
		h->nextPriority = r->priority;
	}
	if (r->priority < h->nextPriority)
		PriorityInsert(&h->backBurner, r);
	else if (r->sectorOffset < h->currentBlock) {
		insert_left(&h->leftList, r);
		h->leftCount++;
	} else {
		insert_right(&h->rightList, r);
		h->rightCount++;
	}
}

void
rf_CvscanEnqueue(void *v, DiskQueueData *r, int pri)
{
	r->priority = pri;
	RealEnqueue((CvscanHeader *)v, r);
}

// Whether the next request comes from the right list.
bool
cvscan_goes_right(CvscanHeader *h)
{
	// The same number of requests is weighed on each side, at most rangeForAverage, so the longer
	// list does not cost more merely by its length.
	int range = h->rangeForAverage;
	if (h->leftCount < range)
		range = h->leftCount;
	if (h->rightCount < range)
		range = h->rightCount;
	int32_t sl = h->direction == CVSCAN_RIGHT ? range * h->changePenalty : 0;
	int32_t sr = h->direction == CVSCAN_LEFT ? range * h->changePenalty : 0;
	DiskQueueData *p = h->leftList;
	for (int i = 0; i < range && p != nullptr; i++, p = p->next)
		sl += (int32_t)(uint32_t)(h->currentBlock - p->sectorOffset);
	p = h->rightList;
	for (int i = 0; i < range && p != nullptr; i++, p = p->next)
		sr += (int32_t)(uint32_t)(p->sectorOffset - h->currentBlock);
	// Going right at block 500 with penalty 200, one request at 450 and one at 600: left costs 200
	// + 50 = 250, right costs 100, so right wins. An empty left list makes both sums 0, which also
	// goes right.
	return h->rightCount != 0 && sl >= sr;
}

DiskQueueData *
rf_CvscanDequeue(void *v)
{
	auto *h = (CvscanHeader *)v;
	if (h->leftCount == 0 && h->rightCount == 0)
		return nullptr;
	DiskQueueData *r;
	if (cvscan_goes_right(h)) {
		r = h->rightList;
		h->rightList = r->next;
		h->direction = CVSCAN_RIGHT;
		h->rightCount = h->rightCount > 0 ? h->rightCount - 1 : 0;
	} else {
		r = h->leftList;
		h->leftList = r->next;
		h->direction = CVSCAN_LEFT;
		h->leftCount = h->leftCount > 0 ? h->leftCount - 1 : 0;
	}
	r->next = nullptr;
	h->currentBlock = r->sectorOffset + r->numSectors;
	// The arm now stands past the end of the request, so right entries that start before it belong
	// on the left. Left in place, their distance (sector minus currentBlock) would wrap.
	while (h->rightList != nullptr && h->rightList->sectorOffset < h->currentBlock) {
		DiskQueueData *m = h->rightList;
		h->rightList = m->next;
		insert_left(&h->leftList, m);
		h->rightCount--;
		h->leftCount++;
	}
	// When both lists run dry, the highest priority on the back burner moves in as a group. This
	// keeps the back burner empty whenever the lists are, so RealEnqueue may take its level from
	// the next arrival.
	if (h->leftCount == 0 && h->rightCount == 0 && h->backBurner != nullptr) {
		h->nextPriority = h->backBurner->priority;
		while (h->backBurner != nullptr && h->backBurner->priority == h->nextPriority) {
			DiskQueueData *m = h->backBurner;
			h->backBurner = m->next;
			RealEnqueue(h, m);
		}
	}
	return r;
}

DiskQueueData *
rf_CvscanPeek(void *v)
{
	auto *h = (CvscanHeader *)v;
	if (h->leftCount == 0 && h->rightCount == 0)
		return nullptr;
	return cvscan_goes_right(h) ? h->rightList : h->leftList;
}

int
rf_CvscanPromote(void *v, uint64_t psid, int ru)
{
	auto *h = (CvscanHeader *)v;
	DiskQueueData *tmp = nullptr;
	int n = 0;
	// The matches are collected on a list of their own first, because RealEnqueue can itself
	// insert into the back burner, which must not change under this walk.
	for (DiskQueueData **l = &h->backBurner; *l != nullptr;) {
		DiskQueueData *r = *l;
		if (r->parityStripeID == psid && r->reconUnit == ru) {
			*l = r->next;
			r->priority = 1;
			r->next = tmp;
			tmp = r;
			n++;
		} else
			l = &r->next;
	}
	while (tmp != nullptr) {
		DiskQueueData *r = tmp;
		tmp = r->next;
		RealEnqueue(h, r);
	}
	return n;
}

const DiskQueueSwitch diskqueuesw[] = {
	{"fifo", rf_FifoCreate, rf_FifoDestroy, rf_FifoEnqueue, rf_FifoDequeue, rf_FifoPeek,
	    rf_FifoPromote},
	{"cvscan", rf_CvscanCreate, rf_CvscanDestroy, rf_CvscanEnqueue, rf_CvscanDequeue,
	    rf_CvscanPeek, rf_CvscanPromote},
	{"sstf", rf_SstfCreate, rf_SstfDestroy, rf_SstfEnqueue, rf_SstfDequeue, rf_SstfPeek,
	    rf_SstfPromote},
	{"scan", rf_ScanCreate, rf_SstfDestroy, rf_SstfEnqueue, rf_ScanDequeue, rf_ScanPeek,
	    rf_SstfPromote},
	{"cscan", rf_CscanCreate, rf_SstfDestroy, rf_SstfEnqueue, rf_CscanDequeue, rf_CscanPeek,
	    rf_SstfPromote},
};

} // namespace

// An unknown name is reported and gets the first table entry, fifo, so the result is not null.
const DiskQueueSwitch *
rf_GetDiskQueueSwitch(const char *name)
{
	for (const DiskQueueSwitch &s : diskqueuesw)
		if (strcmp(s.name, name) == 0)
			return &s;
	printf("Unknown queue type \"%s\".  Using %s\n", name, diskqueuesw[0].name);
	return &diskqueuesw[0];
}

// Queues.

int
rf_ConfigureDiskQueues(RaidArray *r, const char *name, int maxOutstanding)
{
	const DiskQueueSwitch *sw = rf_GetDiskQueueSwitch(name);
	// Zero would let every request through; a component takes one at least.
	if (maxOutstanding < 1)
		maxOutstanding = 1;
	r->maxQueueDepth = maxOutstanding;
	r->queueSwitch = sw;
	// Spare slots get queues as well, so a queue index can be a column or a spare.
	r->numQueues = r->numColumns + RF_MAXSPARE;
	r->queues = (DiskQueue *)kmem_zalloc(sizeof(DiskQueue) * r->numQueues, KM_SLEEP);
	for (u_int i = 0; i < r->numQueues; i++) {
		DiskQueue *q = &r->queues[i];
		q->column = (int)i;
		q->discipline = sw;
		q->disciplineHeader = sw->Create(r->sectorsPerDisk);
		q->dev = r->Disks != nullptr ? r->Disks[i].dev : NODEV;
		q->maxOutstanding = maxOutstanding;
		q->currentPriority = RF_IO_NORMAL_PRIORITY;
		q->raidPtr = r;
		mutex_init(&q->queueMutex, MUTEX_DEFAULT, IPL_NONE);
	}
	return 0;
}

// Attaches a component to a queue that already exists. The discipline and its waiting requests
// stay as they are; the device and depth change under the queue's mutex.
int
rf_ConfigureDiskQueue(RaidArray *r, int idx, dev_t dev)
{
	if (r->queues == nullptr || idx < 0 || (u_int)idx >= r->numQueues)
		return EINVAL;
	// Every slot's queue exists from the configuration on; a spare slot's
	// is idle until its component arrives.
	DiskQueue *q = &r->queues[idx];
	mutex_enter(&q->queueMutex);
	q->dev = dev;
	q->maxOutstanding = r->maxQueueDepth;
	mutex_exit(&q->queueMutex);
	return 0;
}

// Destroy frees the discipline's header and not the requests linked to it, so the queues should be
// drained first. Clearing the pointer makes a second call harmless and sends rf_QueuedIO straight
// to componentIO.
void
rf_ShutdownDiskQueues(RaidArray *r)
{
	if (r->queues == nullptr)
		return;
	for (u_int i = 0; i < r->numQueues; i++) {
		DiskQueue *q = &r->queues[i];
		q->discipline->Destroy(q->disciplineHeader);
		mutex_destroy(&q->queueMutex);
	}
	kmem_free(r->queues, sizeof(DiskQueue) * r->numQueues);
	r->queues = nullptr;
	r->numQueues = 0;
}

// Fills a request for rf_DiskIOEnqueue. psid and ru are what a later promotion matches; func is
// called with arg and the error from rf_DrainIODone. The request goes back through
// rf_FreeDiskQueueData.
DiskQueueData *
rf_CreateDiskQueueData(char type, uint64_t start, uint64_t n, void *buf, uint64_t psid, int ru,
    void (*func)(void *, int), void *arg, RaidArray *r)
{
	auto *req = (DiskQueueData *)rf_pool_zget(&rf_pools.dqd, sizeof(DiskQueueData));
	req->sectorOffset = start;
	req->numSectors = n;
	req->type = type;
	req->buffer = buf;
	req->parityStripeID = psid;
	req->reconUnit = ru;
	req->completionFunc = func;
	req->completionArg = arg;
	req->priority = RF_IO_NORMAL_PRIORITY;
	req->raidPtr = r;
	return req;
}

void
rf_FreeDiskQueueData(DiskQueueData *req)
{
	pool_put(&rf_pools.dqd, req);
}

namespace {

// Microseconds from *t to now; *t becomes now.
uint64_t
rf_lap(struct timeval *t)
{
	struct timeval now;
	microuptime(&now);
	// The seconds make up for a smaller microsecond part: from 1.900000 to 2.100000 gives 1000000
	// + 100000 - 900000 = 200000.
	uint64_t us = (uint64_t)(now.tv_sec - t->tv_sec) * 1000000 + (uint64_t)now.tv_usec -
	    (uint64_t)t->tv_usec;
	*t = now;
	return us;
}

bool
rf_may_dispatch(DiskQueue *q, int pri)
{
	// An idle component takes any priority, so a low request cannot wait for ever on an idle disk.
	// With 2 of 4 outstanding and currentPriority 1, priority 1 goes and priority 0 waits.
	return q->numOutstanding == 0 ||
	    (q->numOutstanding < q->maxOutstanding && pri >= q->currentPriority);
}

// The switch of the discipline's own debugging, or none.
const int *
rf_discipline_debug(const DiskQueue *q)
{
	const char *n = q->discipline->name;
	if (strcmp(n, "fifo") == 0)
		return &rf_fifoDebug;
	if (strcmp(n, "sstf") == 0)
		return &rf_sstfDebug;
	if (strcmp(n, "scan") == 0)
		return &rf_scanDebug;
	if (strcmp(n, "cscan") == 0)
		return &rf_cscanDebug;
	return nullptr;
}

// Called with the queue's mutex held; drops it around the transfer start.
void
rf_DispatchKernelIO(DiskQueue *q, DiskQueueData *req)
{
	RaidArray *r = q->raidPtr;
	req->queue = q;
	q->numOutstanding++;
	if (rf_queueDebug)
		rf_debug_printf("raid%d: col %d sends %c sector %llu count %llu, %d outstanding\n",
		    r->raidid, q->column, req->type, (unsigned long long)req->sectorOffset,
		    (unsigned long long)req->numSectors, q->numOutstanding);
	// A request of type 'n' moves no data and finishes at once, but it was counted as outstanding
	// and is uncounted through rf_DiskIOComplete like the others.
	if (req->type == 'n') {
		mutex_exit(&q->queueMutex);
		rf_DiskIODone(req, 0);
		mutex_enter(&q->queueMutex);
		return;
	}
	if (req->type != 'r' && req->type != 'w')
		panic("bad req->type in rf_DispatchKernelIO");
	if (req->numSectors == 0)
		panic("bp->b_bcount is zero in InitBP!!");
	// Both are set before the mutex is dropped, so another thread that enqueues meanwhile already
	// compares with this request's priority.
	q->lastDeqSector = req->sectorOffset;
	q->currentPriority = req->priority;
	mutex_exit(&q->queueMutex);
	if (req->trace != nullptr) {
		// Requests of one access end in several threads: the sums take
		// the array's mutex.
		uint64_t us = rf_lap(&req->queueTime);
		mutex_enter(&r->mutex);
		req->trace->diskQueueUs += us;
		mutex_exit(&r->mutex);
	}
	if (r->componentDispatch != nullptr)
		r->componentDispatch(r, req);
	else {
		// Without a componentDispatch hook the transfer runs in this thread and is reported done
		// here, with ENXIO if there is no componentIO either.
		int error = r->componentIO == nullptr ? ENXIO :
		    r->componentIO(r, q->column, req->type == 'w', req->sectorOffset,
			req->numSectors, req->buffer);
		rf_DiskIODone(req, error);
	}
	// The request may have been completed and freed by now; nothing past this point may touch it,
	// only the queue.
	mutex_enter(&q->queueMutex);
}

} // namespace

void
rf_DiskIOEnqueue(DiskQueue *q, DiskQueueData *req, int pri)
{
	req->priority = pri;
	req->queue = q;
	if (req->trace != nullptr)
		microuptime(&req->queueTime);
	mutex_enter(&q->queueMutex);
	if (rf_may_dispatch(q, pri))
		rf_DispatchKernelIO(q, req);
	else {
		// The length is raised before Enqueue because the FIFO compares it with its own counts.
		q->queueLength++;
		if (rf_queueDebug)
			rf_debug_printf("raid%d: col %d queues %c sector %llu count %llu priority "
			       "%d, %d waiting\n",
			    q->raidPtr->raidid, q->column, req->type,
			    (unsigned long long)req->sectorOffset,
			    (unsigned long long)req->numSectors, pri, q->queueLength);
		q->discipline->Enqueue(q->disciplineHeader, req, pri);
	}
	mutex_exit(&q->queueMutex);
}

// Gives back the finished request's slot and fills the room from the discipline.
// rf_DispatchKernelIO drops the mutex, so the loop tests the count afresh each time round.
void
rf_DiskIOComplete(DiskQueue *q, DiskQueueData *, int)
{
	mutex_enter(&q->queueMutex);
	q->numOutstanding--;
	if (rf_queueDebug)
		rf_debug_printf("raid%d: col %d completed a request, %d outstanding\n",
		    q->raidPtr->raidid, q->column, q->numOutstanding);
	const int *dd = rf_discipline_debug(q);
	while (q->numOutstanding < q->maxOutstanding) {
		uint64_t arm = q->lastDeqSector;
		DiskQueueData *n = q->discipline->Dequeue(q->disciplineHeader);
		if (n == nullptr)
			break;
		if (dd != nullptr && *dd)
			rf_debug_printf("raid%d: %s on col %d chose sector %llu (last %llu)\n",
			    q->raidPtr->raidid, q->discipline->name, q->column,
			    (unsigned long long)n->sectorOffset, (unsigned long long)arm);
		q->queueLength--;
		if (!rf_may_dispatch(q, n->priority)) {
			// The discipline's choice waits for the component to drain.
			q->queueLength++;
			q->discipline->Enqueue(q->disciplineHeader, n, n->priority);
			break;
		}
		rf_DispatchKernelIO(q, n);
	}
	mutex_exit(&q->queueMutex);
}

// Returns how many requests moved up, or -1 if the discipline cannot promote. Nothing is sent from
// here; the promoted requests wait for a later completion to make room.
int
rf_DiskIOPromote(DiskQueue *q, uint64_t psid, int ru)
{
	if (q->discipline->Promote == nullptr)
		return -1;
	mutex_enter(&q->queueMutex);
	int n = q->discipline->Promote(q->disciplineHeader, psid, ru);
	mutex_exit(&q->queueMutex);
	return n;
}

// Records the error and the times, then hands the request to whoever runs rf_DrainIODone. The
// completion function is not called from here, and the queue's slot is still taken.
void
rf_DiskIODone(DiskQueueData *req, int error)
{
	RaidArray *r = req->raidPtr;
	if (req->type == 'n')
		printf("WAKEUP CALLED\n");
	if (error != 0)
		rf_ComponentError(r, req->queue->column);
	if (req->trace != nullptr && req->type != 'n') {
		// rf_DispatchKernelIO restarted queueTime when it sent the request, so this lap covers the
		// transfer and not the wait in the queue.
		uint64_t us = rf_lap(&req->queueTime);
		mutex_enter(&r->mutex);
		req->trace->diskWaitUs += us;
		req->trace->physIOUs += us;
		mutex_exit(&r->mutex);
	}
	req->error = error;
	req->iodoneNext = nullptr;
	// Linking the request in comes last: once the lock is released, a drainer may complete and
	// free it.
	mutex_enter(&r->iodone_lock);
	*r->iodoneTail = req;
	r->iodoneTail = &req->iodoneNext;
	cv_broadcast(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
}

// Completes finished requests in the order they were reported, including those added while it
// runs, and tells whether there were any.
bool
rf_DrainIODone(RaidArray *r)
{
	bool any = false;
	mutex_enter(&r->iodone_lock);
	while (r->iodoneHead != nullptr) {
		DiskQueueData *req = r->iodoneHead;
		r->iodoneHead = req->iodoneNext;
		// The tail must go back to the head pointer, or the next append would write into a request
		// that may already be freed.
		if (r->iodoneHead == nullptr)
			r->iodoneTail = &r->iodoneHead;
		// The lock is dropped because rf_DiskIOComplete can start another transfer that finishes
		// at once, and rf_DiskIODone then takes this same lock.
		mutex_exit(&r->iodone_lock);
		// The slot is given back before the completion function runs, as that function may lead to
		// the request being freed.
		rf_DiskIOComplete(req->queue, req, req->error);
		req->completionFunc(req->completionArg, req->error);
		any = true;
		mutex_enter(&r->iodone_lock);
	}
	mutex_exit(&r->iodone_lock);
	return any;
}

namespace {

struct rf_sync_wait {
	RaidArray *r;
	int	done;
	int	error;
};

void
rf_sync_done(void *arg, int error)
{
	auto *w = (rf_sync_wait *)arg;
	RaidArray *r = w->r;	// w is gone once the waiter sees done
	mutex_enter(&r->iodone_lock);
	w->error = error;
	w->done = 1;
	cv_broadcast(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
}

} // namespace

// Runs one transfer through the component's queue and waits for it. A start past the data area or
// a zero count returns 0 with the buffer untouched.
int
rf_QueuedIO(RaidArray *r, int idx, bool write, uint64_t sec, uint64_t n, void *buf, int pri)
{
	// Nothing past a component's data area is read or written.
	if (sec >= r->sectorsPerDisk || n == 0)
		return 0;
	// With 1000 sectors per disk, a request for 20 at 990 is cut to 10.
	if (sec + n > r->sectorsPerDisk)
		n = r->sectorsPerDisk - sec;
	// Before the queues exist, after their shutdown, or for an index without one, the transfer
	// goes directly to componentIO.
	if (r->queues == nullptr || idx < 0 || (u_int)idx >= r->numQueues)
		return r->componentIO == nullptr ? ENXIO :
		    r->componentIO(r, idx, write, sec, n, buf);
	rf_sync_wait w = {r, 0, 0};
	DiskQueueData *req = rf_CreateDiskQueueData(write ? 'w' : 'r', sec, n, buf, 0, 0,
	    rf_sync_done, &w, r);
	r->physIOsIssued++;
	rf_DiskIOEnqueue(&r->queues[idx], req, pri);
	// Both w and the request are in use until done is set, and w lives on this stack, so returning
	// or freeing earlier would leave rf_sync_done writing to dead memory.
	rf_WaitForFlag(r, &w.done);
	rf_FreeDiskQueueData(req);
	return w.error;
}
