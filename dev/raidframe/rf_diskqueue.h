// Queueing disciplines of component requests: which waiting request goes
// to its component next. Callers hold the queue's lock.
#ifndef _DEV_RAIDFRAME_RF_DISKQUEUE_H_
#define _DEV_RAIDFRAME_RF_DISKQUEUE_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/time.h"

inline constexpr int RF_IO_LOW_PRIORITY = 0;

struct RaidArray;
struct DiskQueue;

// One component request, from its creation to its completion routine.
struct DiskQueueData {
	uint64_t sectorOffset;	// startSector, in the component's data area
	uint64_t numSectors;
	int	priority;
	uint64_t parityStripeID;
	int	reconUnit;
	DiskQueueData *next;
	DiskQueueData *prev;
	char	type;		// 'r', 'w' or 'n' (no transfer)
	void	*buffer;
	void	(*completionFunc)(void *, int);
	void	*completionArg;
	RaidArray *raidPtr;
	DiskQueue *queue;
	int	error;
	void	*bp;		// the transfer record of the component driver
	DiskQueueData *iodoneNext;	// the array's completed requests
	struct AccTraceEntry *trace;	// charged with queue and disk time, or none
	struct timeval queueTime;	// when queued, then when sent
};

// The queue of one column or spare slot.
struct DiskQueue {
	const struct DiskQueueSwitch *discipline;
	void	*disciplineHeader;
	kmutex_t queueMutex;
	int	numOutstanding;	// at the component, not yet completed
	int	maxOutstanding;
	int	currentPriority;	// of the request dispatched last
	int	queueLength;	// held by the discipline
	uint32_t queueFlags;
	RaidArray *raidPtr;
	dev_t	dev;
	uint64_t lastDeqSector;
	int	column;		// disk index: columns, then spare slots
};

struct DiskQueueSwitch {
	const char *name;
	void	*(*Create)(uint64_t sectorsPerDisk);
	void	(*Destroy)(void *);
	void	(*Enqueue)(void *, DiskQueueData *, int);
	DiskQueueData *(*Dequeue)(void *);
	DiskQueueData *(*Peek)(void *);
	int	(*Promote)(void *, uint64_t, int);
};

// The discipline named name; an unknown name gives "fifo" with a message.
const DiskQueueSwitch *rf_GetDiskQueueSwitch(const char *name);

// The array's queues: one per column and spare slot, with the named
// discipline and at most maxOutstanding requests at a component.
int	rf_ConfigureDiskQueues(RaidArray *, const char *name, int maxOutstanding);
// Gives disk index idx's queue the component dev now there.
int	rf_ConfigureDiskQueue(RaidArray *, int idx, dev_t dev);
void	rf_ShutdownDiskQueues(RaidArray *);
DiskQueueData *rf_CreateDiskQueueData(char type, uint64_t start, uint64_t n, void *buf,
    uint64_t psid, int ru, void (*func)(void *, int), void *arg, RaidArray *);
void	rf_FreeDiskQueueData(DiskQueueData *);
void	rf_DiskIOEnqueue(DiskQueue *, DiskQueueData *, int pri);
void	rf_DiskIOComplete(DiskQueue *, DiskQueueData *, int status);
int	rf_DiskIOPromote(DiskQueue *, uint64_t psid, int ru);
// The component driver's completion of a dispatched request (any context):
// marks the component failed where the set can absorb it and hands the
// request to whoever completes the array's requests.
void	rf_DiskIODone(DiskQueueData *, int error);
// Completes every finished request of the array (queue bookkeeping, then
// the request's completion routine); true when there was one.
bool	rf_DrainIODone(RaidArray *);
// One component request through the queues, waited for.
int	rf_QueuedIO(RaidArray *, int idx, bool write, uint64_t sec, uint64_t n, void *buf,
    int pri);

#endif
