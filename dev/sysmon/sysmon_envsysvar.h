#ifndef _DEV_SYSMON_SYSMON_ENVSYSVAR_H_
#define _DEV_SYSMON_SYSMON_ENVSYSVAR_H_

// The environmental-sensor class as drivers see it: the device record a
// driver fills and registers, and the sensor records it owns.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/callout.h"

struct workqueue;
struct envsys_event;

// Units of a sensor.
enum : uint32_t {
	ENVSYS_STEMP = 0, ENVSYS_SFANRPM = 1, ENVSYS_SVOLTS_AC = 2, ENVSYS_SVOLTS_DC = 3,
	ENVSYS_SOHMS = 4, ENVSYS_SWATTS = 5, ENVSYS_SAMPS = 6, ENVSYS_SWATTHOUR = 7,
	ENVSYS_SAMPHOUR = 8, ENVSYS_INDICATOR = 9, ENVSYS_INTEGER = 10, ENVSYS_DRIVE = 11,
	ENVSYS_BATTERY_CAPACITY = 12, ENVSYS_BATTERY_CHARGE = 13,
};
// States of a sensor.
enum : uint32_t {
	ENVSYS_SVALID = 10, ENVSYS_SINVALID = 11, ENVSYS_SCRITICAL = 12,
	ENVSYS_SCRITUNDER = 13, ENVSYS_SCRITOVER = 14, ENVSYS_SWARNUNDER = 15,
	ENVSYS_SWARNOVER = 16,
};
// Values of a drive sensor.
enum : int32_t {
	ENVSYS_DRIVE_EMPTY = 1, ENVSYS_DRIVE_READY = 2, ENVSYS_DRIVE_POWERUP = 3,
	ENVSYS_DRIVE_ONLINE = 4, ENVSYS_DRIVE_IDLE = 5, ENVSYS_DRIVE_ACTIVE = 6,
	ENVSYS_DRIVE_REBUILD = 7, ENVSYS_DRIVE_POWERDOWN = 8, ENVSYS_DRIVE_FAIL = 9,
	ENVSYS_DRIVE_PFAIL = 10, ENVSYS_DRIVE_MIGRATING = 11, ENVSYS_DRIVE_OFFLINE = 12,
	ENVSYS_DRIVE_BUILD = 13, ENVSYS_DRIVE_CHECK = 14,
};
// Values of a battery-capacity sensor.
enum : int32_t {
	ENVSYS_BATTERY_CAPACITY_NORMAL = 1, ENVSYS_BATTERY_CAPACITY_WARNING = 2,
	ENVSYS_BATTERY_CAPACITY_CRITICAL = 3, ENVSYS_BATTERY_CAPACITY_HIGH = 4,
	ENVSYS_BATTERY_CAPACITY_MAX = 5, ENVSYS_BATTERY_CAPACITY_LOW = 6,
};
// Sensor flags.
enum : uint32_t {
	ENVSYS_FPERCENT = 0x1, ENVSYS_FVALID_MAX = 0x2, ENVSYS_FVALID_MIN = 0x4,
	ENVSYS_FCHANGERFACT = 0x10, ENVSYS_FMONCRITICAL = 0x20, ENVSYS_FMONLIMITS = 0x40,
	ENVSYS_FMONSTCHANGED = 0x400, ENVSYS_FMONNOTSUPP = 0x800,
	ENVSYS_FNEED_REFRESH = 0x1000,
	ENVSYS_FMONANY = ENVSYS_FMONCRITICAL | ENVSYS_FMONLIMITS | ENVSYS_FMONSTCHANGED,
};
// Which limits are set (ed_userprops, and the property bits of the limit calls).
enum : uint32_t {
	PROP_CRITMAX = 0x1, PROP_CRITMIN = 0x2, PROP_WARNMAX = 0x4, PROP_WARNMIN = 0x8,
	PROP_BATTCAP = 0x10, PROP_BATTWARN = 0x20, PROP_BATTHIGH = 0x40, PROP_BATTMAX = 0x80,
	PROP_DESC = 0x100, PROP_RFACT = 0x200, PROP_DRIVER_LIMITS = 0x8000,
	PROP_LIMITS = 0x0f, PROP_CAP_LIMITS = 0xf0, PROP_LIMIT_BITS = 0xff,
};
// Device classes and flags.
enum : int32_t { SME_CLASS_BATTERY = 1, SME_CLASS_ACADAPTER = 2 };
enum : uint32_t {
	SME_FLAG_BUSY = 0x1, SME_DISABLE_REFRESH = 0x2, SME_CALLOUT_INITIALIZED = 0x4,
	SME_INIT_REFRESH = 0x8, SME_POLL_ONLY = 0x10,
};

// The four limit slots of ed_limits, in order; the capacity limits use
// the same slots.
struct sysmon_envsys_lim {
	int32_t	sel_critmax;
	int32_t	sel_warnmax;
	int32_t	sel_warnmin;
	int32_t	sel_critmin;
};
typedef struct sysmon_envsys_lim sysmon_envsys_lim_t;
static_assert(sizeof(struct sysmon_envsys_lim) == 16);

struct envsys_data {
	TAILQ_ENTRY(envsys_data) sensors_head;
	uint32_t ed_index;
	uint32_t ed_units;
	uint32_t ed_state;
	uint32_t ed_flags;
	uint32_t ed_rpm;
	int32_t	ed_rfact;
	int32_t	ed_cur;
	int32_t	ed_max;
	int32_t	ed_min;
	int32_t	ed_limits[4];
	uint32_t ed_userprops;
	char	ed_desc[32];
};
typedef struct envsys_data envsys_data_t;

struct sysmon_envsys {
	const char *sme_name;
	uint32_t sme_sensor_count;
	uint32_t sme_first_sensor;
	int32_t	sme_class;
	uint32_t sme_flags;
	void	*sme_cookie;
	// Called with sme_mtx held.
	void	(*sme_refresh)(struct sysmon_envsys *, envsys_data_t *);
	void	(*sme_set_limits)(struct sysmon_envsys *, envsys_data_t *,
		    sysmon_envsys_lim_t *, uint32_t *);
	void	(*sme_get_limits)(struct sysmon_envsys *, envsys_data_t *,
		    sysmon_envsys_lim_t *, uint32_t *);
	struct workqueue *sme_wq;
	callout_t sme_callout;
	uint64_t sme_refresh_timeout;	// seconds
	LIST_ENTRY(sysmon_envsys) sme_list;
	LIST_HEAD(, envsys_event) sme_events;
	TAILQ_HEAD(, envsys_data) sme_sensors;
	kmutex_t sme_mtx;		// the sensors and events; after sme_global_mtx and the busy flag
	kmutex_t sme_callout_mtx;	// the callout and the event list as it walks it; after sme_mtx
	kcondvar_t sme_cv;		// the busy flag, events in progress
};

void	sysmon_envsys_init(void);
struct sysmon_envsys *sysmon_envsys_create(void);
void	sysmon_envsys_destroy(struct sysmon_envsys *);
int	sysmon_envsys_sensor_attach(struct sysmon_envsys *, envsys_data_t *);
int	sysmon_envsys_sensor_detach(struct sysmon_envsys *, envsys_data_t *);
int	sysmon_envsys_register(struct sysmon_envsys *);
void	sysmon_envsys_unregister(struct sysmon_envsys *);
struct sysmon_envsys *sysmon_envsys_find(const char *);
void	sysmon_envsys_acquire(struct sysmon_envsys *, bool);
void	sysmon_envsys_release(struct sysmon_envsys *, bool);
void	sysmon_envsys_foreach_sensor(bool (*)(const struct sysmon_envsys *,
	    const envsys_data_t *, void *), void *, bool);
uint32_t sysmon_envsys_get_max_value(bool (*)(const envsys_data_t *), bool);
void	sysmon_envsys_sensor_event(struct sysmon_envsys *, envsys_data_t *, int);
int	sysmon_envsys_update_limits(struct sysmon_envsys *, envsys_data_t *);

#endif
