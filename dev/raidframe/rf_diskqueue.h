// Queueing disciplines of component requests: which waiting request goes
// to its component next. Callers hold the queue's lock.
#ifndef _DEV_RAIDFRAME_RF_DISKQUEUE_H_
#define _DEV_RAIDFRAME_RF_DISKQUEUE_H_

#include "sys/types.h"

inline constexpr int RF_IO_LOW_PRIORITY = 0;

struct DiskQueueData {
	uint64_t sectorOffset;	// startSector
	uint64_t numSectors;
	int	priority;
	uint64_t parityStripeID;
	int	reconUnit;
	DiskQueueData *next;
	DiskQueueData *prev;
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

#endif
