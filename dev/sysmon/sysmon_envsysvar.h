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
	void	(*sme_refresh)(struct sysmon_envsys *, envsys_data_t *);
	void	(*sme_set_limits)(struct sysmon_envsys *, envsys_data_t *, void *, uint32_t *);
	void	(*sme_get_limits)(struct sysmon_envsys *, envsys_data_t *, void *, uint32_t *);
	struct workqueue *sme_wq;
	callout_t sme_callout;
	uint64_t sme_refresh_timeout;
	LIST_ENTRY(sysmon_envsys) sme_list;
	LIST_HEAD(, sme_event) sme_events;
	TAILQ_HEAD(, envsys_data) sme_sensors;
	kmutex_t sme_mtx;
	kmutex_t sme_callout_mtx;
	kcondvar_t sme_cv;
};

struct sysmon_envsys *sysmon_envsys_create(void);
void	sysmon_envsys_destroy(struct sysmon_envsys *);
int	sysmon_envsys_sensor_attach(struct sysmon_envsys *, envsys_data_t *);
int	sysmon_envsys_sensor_detach(struct sysmon_envsys *, envsys_data_t *);
int	sysmon_envsys_register(struct sysmon_envsys *);
void	sysmon_envsys_unregister(struct sysmon_envsys *);

#endif
