#ifndef _DEV_SYSMON_SYSMON_ENVSYS_H_
#define _DEV_SYSMON_SYSMON_ENVSYS_H_

// The sensor class inside sysmon: the requests of /dev/sysmon's minor 0,
// its fixed records, and what its three files share.

#include "sys/types.h"
#include "sys/ttycom.h"
#include "sys/workqueue.h"
#include "common/lib/libprop/proplib.h"
#include "dev/sysmon/sysmon_envsysvar.h"
#include "dev/sysmon/sysmon_power.h"

struct lwp;

// The older fixed-record requests, by global sensor number.
struct envsys_tre_data {
	uint32_t sensor;
	int32_t	cur;
	int32_t	min;
	int32_t	max;
	int32_t	avg;
	uint32_t warnflags;
	uint32_t validflags;
	uint32_t units;
};
static_assert(sizeof(struct envsys_tre_data) == 32);
static_assert(__builtin_offsetof(struct envsys_tre_data, validflags) == 24);
static_assert(__builtin_offsetof(struct envsys_tre_data, units) == 28);

struct envsys_basic_info {
	uint32_t sensor;
	uint32_t units;
	char	desc[33];
	uint32_t rfact;
	uint32_t rpms;
	uint32_t validflags;
};
static_assert(sizeof(struct envsys_basic_info) == 56);
static_assert(__builtin_offsetof(struct envsys_basic_info, desc) == 8);
static_assert(__builtin_offsetof(struct envsys_basic_info, rfact) == 44);
static_assert(__builtin_offsetof(struct envsys_basic_info, validflags) == 52);

enum : uint32_t {
	ENVSYS_FVALID = 0x1, ENVSYS_FCURVALID = 0x2, ENVSYS_FFRACVALID = 0x8,
	ENVSYS_FMAXVALID = 0x20,
};

inline constexpr u_long ENVSYS_IOC_GETDICT = _IOC(IOC_IN | IOC_OUT, 'E', 0, 8);
inline constexpr u_long ENVSYS_IOC_SETDICT = _IOC(IOC_IN | IOC_OUT, 'E', 1, 8);
inline constexpr u_long ENVSYS_IOC_REMOVEPROPS = _IOC(IOC_IN | IOC_OUT, 'E', 2, 8);
inline constexpr u_long ENVSYS_IOC_SENSORDATA = _IOC(IOC_IN | IOC_OUT, 'E', 2, 32);
inline constexpr u_long ENVSYS_IOC_SENSORINFO = _IOC(IOC_IN | IOC_OUT, 'E', 4, 56);
static_assert(ENVSYS_IOC_GETDICT == 0xC0084500 && ENVSYS_IOC_SETDICT == 0xC0084501 &&
    ENVSYS_IOC_REMOVEPROPS == 0xC0084502 && ENVSYS_IOC_SENSORDATA == 0xC0204502 &&
    ENVSYS_IOC_SENSORINFO == 0xC0384504);

int	sysmonopen_envsys(dev_t, int, int, struct lwp *);
int	sysmonclose_envsys(dev_t, int, int, struct lwp *);
int	sysmonioctl_envsys(dev_t, u_long, void *, int, struct lwp *);

// The description tables; each ends with the code -1.
enum : int {
	SME_DESC_UNITS = 1, SME_DESC_STATES = 2, SME_DESC_DRIVE_STATES = 3,
	SME_DESC_BATTERY_CAPACITY = 4, SME_DESC_INDICATOR = 5,
};
struct sme_descr_entry {
	int	type;
	int	crittype;	// power type; units only
	const char *desc;
};
const struct sme_descr_entry *sme_find_table_entry(int, int);
const struct sme_descr_entry *sme_find_table_desc(int, const char *);

// The limit keys in the order they are applied: the plain limits, then
// the capacity limits, each with its property bit and slot of ed_limits.
struct sme_limit_key {
	uint32_t bit;
	int	slot;
	const char *key;
};
extern const struct sme_limit_key sme_limit_keys[8];

int	sme_sensor_upbool(prop_dictionary_t, const char *, bool);
int	sme_sensor_upint32(prop_dictionary_t, const char *, int32_t);
int	sme_sensor_upuint32(prop_dictionary_t, const char *, uint32_t);
int	sme_sensor_upstring(prop_dictionary_t, const char *, const char *);

// One watch on one sensor; the work item comes first so the worker finds
// the record from it.
struct envsys_event {
	struct work see_wk;
	LIST_ENTRY(envsys_event) see_list;
	struct sysmon_envsys *see_sme;
	struct power_envsys_state see_pes;
	envsys_data_t *see_edata;
	int32_t	see_type;
	int32_t	see_prev_state;
	int32_t	see_prev_value;
	uint32_t see_flags;
	bool	see_queued;		// on the workqueue; under sme_callout_mtx
};
enum : uint32_t { SEE_EVENT_WORKING = 0x1 };

// Driver-requested monitoring, handed to the task queue at registration.
struct sme_event_drv {
	struct sysmon_envsys *sed_sme;
	prop_dictionary_t sed_sdict;
	envsys_data_t *sed_edata;
	int	sed_powertype;
};

extern bool sysmon_low_power;
// Registered devices, newest first; under sme_global_mtx.
LIST_HEAD(sysmon_envsys_lh, sysmon_envsys);
extern struct sysmon_envsys_lh sysmon_envsys_list;

int	sme_event_register(prop_dictionary_t, envsys_data_t *, struct sysmon_envsys *,
	    sysmon_envsys_lim_t *, uint32_t, int, int);
int	sme_event_unregister(struct sysmon_envsys *, const char *, int);
int	sme_event_unregister_sensor(struct sysmon_envsys *, envsys_data_t *);
void	sme_event_unregister_all(struct sysmon_envsys *);
void	sme_event_drvadd(void *);
int	sme_events_init(struct sysmon_envsys *);
void	sme_events_destroy(struct sysmon_envsys *);
void	sme_schedule_callout(struct sysmon_envsys *);
void	sme_events_check(void *);
void	sme_events_worker(struct work *, void *);
void	sme_deliver_event(struct envsys_event *);
int	sme_update_limits(struct sysmon_envsys *, envsys_data_t *);
// Ticks of a refresh interval in seconds (30 when 0); false when they do
// not fit a callout's tick count.
bool	sme_timeout_ticks(uint64_t, int *);

int	sme_update_sensor_dictionary(prop_object_t, envsys_data_t *, bool);
prop_dictionary_t sme_sensor_dictionary_get(prop_array_t, const char *);

#endif
