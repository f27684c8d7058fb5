// RAIDframe in-kernel records: the array, its components and layout, and
// the routines the driver, the label code and the engine share.
#ifndef _DEV_RAIDFRAME_RF_RAID_H_
#define _DEV_RAIDFRAME_RF_RAID_H_

#include "dev/raidframe/raidframeio.h"
#include "sys/types.h"
#include "sys/condvar.h"
#include "sys/mutex.h"

struct vnode;
struct lwp;
struct buf;
struct RaidArray;

// Ordered undo: each step of a configuration pushes what takes it back,
// and the list runs newest first.
struct ShutdownEntry {
	void	(*routine)(void *);
	void	*arg;
	ShutdownEntry *next;
};
void	_rf_ShutdownCreate(ShutdownEntry **, void (*)(void *), void *);
void	rf_ShutdownList(ShutdownEntry **);
struct ParityMap;
struct DiskQueue;
struct DiskQueueData;
struct DiskQueueSwitch;
struct DAGNode;

inline constexpr int rf_protectedSectors_default = 64;
extern int rf_protectedSectors;
inline constexpr int RF_COMPONENT_INFO_OFFSET = 16384;
inline constexpr int RF_PARITYMAP_NBYTE = 512;

enum : int32_t {
	RF_ARRAY_OPTIMAL = 0,
	RF_ARRAY_DEGRADED = 1,
	RF_ARRAY_RECONSTRUCTING = 2,
	RF_ARRAY_RECONSTRUCTED = 3,
};

struct ComponentInfo {
	struct vnode *vnode;
	dev_t	dev;
	ComponentLabel label;
};

struct LayoutSwitchEntry {
	char	parityConfig;
	const char *configName;
	int	(*Configure)(RaidArray *);
	void	(*MapSector)(RaidArray *, uint64_t, int *, uint64_t *, int);
	void	(*MapParity)(RaidArray *, uint64_t, int *, uint64_t *, int);
	void	(*IdentifyStripe)(RaidArray *, uint64_t, const int **);
	int	faultsTolerated;
};

struct RaidLayout {
	uint64_t sectorsPerStripeUnit;
	uint64_t stripeUnitsPerParityUnit;
	uint64_t stripeUnitsPerReconUnit;
	uint64_t totalStripes;
	uint64_t dataSectorsPerStripe;
	uint64_t dataStripeUnitsPerDisk;
	uint64_t numDataColumns;
	uint64_t numParityColumns;
	uint64_t stripeUnitsPerDisk;
	const LayoutSwitchEntry *map;
	int	**stripeIdentifier;	// rows of numColumns (level 5) or 2 (level 1)
	u_int	stripeIdentifierRows, stripeIdentifierCols;
	// Where failed units live on the surviving columns: only layouts that
	// spread their spare space over the columns have the tables.
	struct SpareTableEntry **SpareTable;
	u_int	spareTableCount, spareTableEntries;
};

struct SpareTableEntry {
	u_int	spareDisk;
	uint64_t spareBlockOffsetInSUs;
};
void	rf_FreeSpareTable(RaidArray *);

struct RaidArray {
	u_int	numColumns;
	u_int	numSpares;
	int	maxQueueDepth;
	uint64_t totalSectors;
	uint64_t sectorsPerDisk;
	u_int	logBytesPerSector;
	u_int	bytesPerSector;
	u_int	sectorMask;
	RaidLayout layout;
	RaidDisk *Disks;		// numColumns + RF_MAXSPARE
	kmutex_t mutex;			// arrayMutex
	int	status;			// arrayStatus
	int	valid;
	int	numFailures;
	int	numNewFailures;
	int	parityGood;
	int	serialNumber;
	int	mod_counter;
	int	openings;
	int	maxOutstanding;
	int	autoconfigure;
	int	root_partition;
	int	last_unit;
	int	config_order;
	// Serialises changes of the set and the rows of rebuilds, rewrites and
	// copies among themselves; each such step also holds accesses off.
	kmutex_t accessLock;
	// A spare being added (under arrayMutex); further additions wait.
	int	addingHotSpare;
	kcondvar_t addingHotSpareCond;
	kmutex_t iodone_lock;
	kcondvar_t iodone_cv;
	int	shutdown_raidio;
	struct lwp *raidio_thread;
	ShutdownEntry *shutdownList;	// what undoes the configuration
	int	reconInProgress;
	uint64_t reconUnitsDone;
	uint64_t reconUnitsTotal;
	uint64_t parity_rewrite_stripes_done;
	uint64_t copyback_stripes_done;
	int	recon_in_progress;	// reconActive
	int	parity_rewrite_in_progress;
	int	copyback_in_progress;
	kcondvar_t work_cv;		// thread ends and shutdown waits
	int	waitShutdown;
	int	raidid;			// unitNumber
	ComponentInfo *raid_cinfo;	// numColumns + RF_MAXSPARE
	int	reconTarget;		// disk index being written by a rebuild, or -1
	int	reconColumn;
	// The reconstruction run, while one runs (rf_recon.h).
	struct ReconControl *reconControl;
	struct ReconDescriptor *reconDescriptor;
	int64_t	headSepLimit;
	int	numFloatingReconBufs;
	int	fullReconBuffers;	// under the run's buffer lock
	int	columnsInBufferWait;
	uint64_t reconXorTimeUs;
	int	statusTableSize;
	bool	raidio_running;
	ParityMap *parityMap;	// redundant levels only; under iodone_lock for raidio
	// One component request of disk index idx (kernel tests put memory here).
	int	(*componentIO)(RaidArray *, int, bool, uint64_t, uint64_t, void *);
	// Starts a queued request at its component; its end is reported with
	// rf_DiskIODone (none: componentIO serves it at once).
	void	(*componentDispatch)(RaidArray *, DiskQueueData *);
	DiskQueue *queues;	// numColumns + RF_MAXSPARE, or none
	u_int	numQueues;
	const DiskQueueSwitch *queueSwitch;
	DiskQueueData *iodoneHead;	// completed requests, under iodone_lock
	DiskQueueData **iodoneTail;
	// Nodes whose DAGs continue in the engine thread "raid%d".
	kmutex_t nodeQueueLock;
	kcondvar_t nodeQueueCond;
	DAGNode	*nodeQueue;
	int	shutdownEngine;
	struct lwp *engineThread;
	bool	engineRunning;	// none: whoever waits for a DAG continues it
	int	dagsInFlight;
	struct LockTable *lockTable;	// stripe locks of accesses
	// Quiescence and access counts, under iodone_lock (with iodone_cv).
	uint64_t accessesSuspended;
	uint64_t accessesInFlight;
	int	suspendReleased;
	struct CallbackDesc *quiesceWaitList;	// parked accesses
	int	accessesOutstanding;	// started and not yet ended
	AccTotals accTotals;
	int	keepAccTotals;
	uint64_t physIOsIssued;	// component requests issued by disk nodes
	// Buffers kept back for DAGs when memory is short: stripe units, and
	// whole rows of them; under emergLock.
	kmutex_t emergLock;
	struct VPListElem *iobufList;
	int	iobufCount, numEmergencyBuffers;
	struct VPListElem *stripebufList;
	int	stripebufCount, numEmergencyStripeBuffers;
};

struct VPListElem {
	void	*p;
	VPListElem *next;
};
int	rf_AllocEmergBuffers(RaidArray *);
void	rf_FreeEmergBuffers(RaidArray *);

// One access's times (microseconds) and counts, summed into accTotals.
struct AccTraceEntry {
	uint64_t suspendOverheadUs, mapUs, lockUs, dagCreateUs, dagRetryUs, execUs,
	    execEngineUs, cleanupUs;
	uint32_t reconStartToFetchUs, reconFetchToReturnUs, reconReturnToSubmitUs;
	int	reconAccess;
	uint64_t xorUs, queueUs, parityLogUs, diskQueueUs, diskWaitUs, totalUs, physIOCount,
	    physIOUs;
};

extern int rf_keepAccTotals;
extern int rf_maxNumTraces;
// Tunables (all of them: rf_tunables.cc; the debug switches: rf_debug.h).
extern int rf_diskDebug;
extern int rf_showXorCallCounts;
extern int rf_lockTableSize;
extern int rf_raidSectorOffset;
extern int rf_sizePercentage;
extern int rf_suppressLocksAndLargeWrites;
void	rf_ResetDebugOptions(void);
void	rf_ApplyDebugSettings(const char (*)[RF_MAXDBGVLEN]);
const char *rf_find_non_white(const char *);
const char *rf_find_white(const char *);
int	rf_atoi(const char *);
int	rf_htoi(const char *);
void	rf_LogTraceRec(RaidArray *, const AccTraceEntry *);
int	rf_trace_bucket(uint64_t);

static inline bool
rf_dead_disk(int s)
{
	return s == RF_COMP_FAILED || s == RF_COMP_RECONSTRUCTING || s == RF_COMP_DIST_SPARED ||
	    s == RF_COMP_SPARED;
}

// Labels and reserved area.
int	raidread_component_area(dev_t, struct vnode *, void *, size_t, off_t, size_t);
int	raidwrite_component_area(dev_t, struct vnode *, void *, size_t, off_t, size_t);
int	raidfetch_component_label(RaidArray *, int);
ComponentLabel *raidget_component_label(RaidArray *, int);
int	raidflush_component_label(RaidArray *, int);
void	raidmarkclean(RaidArray *, int);
void	raidmarkdirty(RaidArray *, int);
void	raid_init_component_label(RaidArray *, ComponentLabel *);
void	rf_update_component_labels(RaidArray *, int);
void	rf_markalldirty(RaidArray *);
int	rf_reasonable_label(ComponentLabel *, uint64_t);
int	rf_component_info_size(unsigned);
int	rf_parity_map_offset(unsigned);
int	rf_parity_map_size(unsigned);

// Layout.
const LayoutSwitchEntry *rf_GetLayout(char);
int	rf_ConfigureLayout(RaidArray *, const RaidConfig *);
void	rf_ShutdownLayout(RaidArray *);
// A zeroed table of rows of 32-bit cells; with an allocation list every
// piece is recorded on it, else rf_free_2d_array frees it.
struct AllocList;
int32_t	**rf_make_2d_array(int, int, AllocList *);
void	rf_free_2d_array(int32_t **, int, int);

// Engine.
int	rf_FailDisk(RaidArray *, int, int);
int	rf_ReconstructFailedDisk(RaidArray *, int);
int	rf_ReconstructInPlace(RaidArray *, int);
int	rf_RewriteParity(RaidArray *);
int	rf_RewriteParityRange(RaidArray *, uint64_t, uint64_t);
int	rf_CopybackReconstructedData(RaidArray *);
int	rf_FirstSparedColumn(RaidArray *);
int	rf_CopybackStripes(RaidArray *, int col, int spare);
int	rf_open_component(RaidArray *, int, const char *);

// Boot-time configuration.
struct AutoConfig {
	char	name[56];	// without "/dev/"
	int	used;
	dev_t	dev;
	struct vnode *vnode;
	ComponentLabel *clabel;
	AutoConfig *next;
};
struct ConfigSet {
	AutoConfig *ac;
	int	rootable;
	ConfigSet *next;
};
struct device;
typedef struct device *device_t;
extern int raidautoconfig;
int	rf_autoconfig(struct device *);
AutoConfig *rf_find_raid_components(void);
AutoConfig *rf_get_component(AutoConfig *, dev_t, struct vnode *, const char *, uint64_t,
    uint64_t, unsigned);
ConfigSet *rf_create_auto_sets(AutoConfig *);
int	rf_have_enough_components(ConfigSet *);
void	rf_create_configuration(AutoConfig *, RaidConfig *);
int	rf_auto_config_set(ConfigSet *, int *);
void	rf_buildroothack(ConfigSet *);
struct vnode *rf_autoconfig_take(const char *, dev_t *);
// The driver's units.
int	raid_num_units(void);
bool	raid_unit_valid(int);
RaidArray *raid_array(int);
int	raid_configure_unit(int, RaidConfig *);
device_t raid_device(int);	// the configured unit's device record, or none
void	rf_close_component(RaidArray *, struct vnode *, int);
// Hot spares of a running array: an addition opens the named component
// into the next spare slot; removal is not supported.
struct SingleComponent;
int	rf_add_hot_spare(RaidArray *, SingleComponent *);
int	rf_remove_hot_spare(RaidArray *, SingleComponent *);

#endif
