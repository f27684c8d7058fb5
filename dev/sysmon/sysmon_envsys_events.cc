// Sensor events: watches on a device's sensors. A callout per device
// queues every watch on the device's workqueue; the worker refreshes the
// sensor, works out its state from its limits and hands a change to the
// power service. A watch stays queued at most once, and removal waits
// until it is neither queued nor being checked, so no freed record is
// ever left on the workqueue.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/sched.h"
#include "sys/syslimits.h"
#include "sys/callout.h"
#include "sys/workqueue.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_envsys.h"

// Turns sensor readings into power events and keeps the watches that ask for them.
// sme_event_register stores limits in the sensor and its dictionary, and the first watch on a
// device starts its callout and workqueue; removing the last one tears them down. Each tick runs
// sme_events_check, which hands the watches to sme_events_worker, and that calls sme_deliver_event
// to compare the sensor with what was last reported. Locks nest sme_mtx first, then
// sme_callout_mtx; the callout takes just the second. Once sysmon_low_power is set,
// sme_events_check no longer rearms its callout.
bool sysmon_low_power;

namespace {

// The state a sensor is in, to the event that reports it.
const struct {
	int state, event;
} sme_sensor_event[] = {
	{ENVSYS_SVALID, PENVSYS_EVENT_NORMAL},
	{ENVSYS_SCRITOVER, PENVSYS_EVENT_CRITOVER},
	{ENVSYS_SCRITUNDER, PENVSYS_EVENT_CRITUNDER},
	{ENVSYS_SWARNOVER, PENVSYS_EVENT_WARNOVER},
	{ENVSYS_SWARNUNDER, PENVSYS_EVENT_WARNUNDER},
	{ENVSYS_BATTERY_CAPACITY_NORMAL, PENVSYS_EVENT_NORMAL},
	{ENVSYS_BATTERY_CAPACITY_WARNING, PENVSYS_EVENT_BATT_WARN},
	{ENVSYS_BATTERY_CAPACITY_CRITICAL, PENVSYS_EVENT_BATT_CRIT},
	{ENVSYS_BATTERY_CAPACITY_HIGH, PENVSYS_EVENT_BATT_HIGH},
	{ENVSYS_BATTERY_CAPACITY_MAX, PENVSYS_EVENT_BATT_MAX},
};

// A plain limit and the capacity limit of the same slot.
const uint32_t slot_class[4] = {
	PROP_CRITMAX | PROP_BATTMAX, PROP_WARNMAX | PROP_BATTHIGH,
	PROP_WARNMIN | PROP_BATTWARN, PROP_CRITMIN | PROP_BATTCAP,
};

// Waits for the watch to be idle, then unlinks and frees it. The caller holds sme_mtx, but cv_wait
// lets go of it while sleeping, so list pointers the caller saved beforehand may be stale on
// return. Removing the last watch also destroys the callout and workqueue.
void
sme_remove_event(struct envsys_event *see, struct sysmon_envsys *sme)
{
	KASSERT(mutex_owned(&sme->sme_mtx));
	for (;;) {
		bool queued = false;
		if (sme->sme_flags & SME_CALLOUT_INITIALIZED) {
			mutex_enter(&sme->sme_callout_mtx);
			queued = see->see_queued;
			mutex_exit(&sme->sme_callout_mtx);
		}
		if (!queued && (see->see_flags & SEE_EVENT_WORKING) == 0)
			break;
		cv_wait(&sme->sme_cv, &sme->sme_mtx);
	}
	if (sme->sme_flags & SME_CALLOUT_INITIALIZED) {
		// sme_events_check walks the list with only sme_callout_mtx held, so unlinking needs that
		// mutex on top of sme_mtx.
		mutex_enter(&sme->sme_callout_mtx);
		LIST_REMOVE(see, see_list);
		mutex_exit(&sme->sme_callout_mtx);
	} else {
		LIST_REMOVE(see, see_list);
	}
	kmem_free(see, sizeof(*see));
	if (LIST_EMPTY(&sme->sme_events) && (sme->sme_flags & SME_CALLOUT_INITIALIZED))
		sme_events_destroy(sme);
}

int
initial_prev_state(int kind, uint32_t units)
{
	switch (kind) {
	case PENVSYS_EVENT_CAPACITY:
		return ENVSYS_BATTERY_CAPACITY_NORMAL;
	case PENVSYS_EVENT_STATE_CHANGED:
		return units == ENVSYS_INDICATOR ? (int)ENVSYS_SVALID : ENVSYS_DRIVE_EMPTY;
	default:
		return ENVSYS_SVALID;
	}
}

const char *
event_name(int kind)
{
	switch (kind) {
	case PENVSYS_EVENT_CRITICAL:
		return "critical";
	case PENVSYS_EVENT_STATE_CHANGED:
		return "state-changed";
	default:
		return "hw-range-limits";
	}
}

void
refresh_unlocked(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	// A device may have no refresh function or may have refreshing turned off; the last stored
	// value is then used as it stands.
	if ((sme->sme_flags & SME_DISABLE_REFRESH) == 0 && sme->sme_refresh != nullptr)
		(*sme->sme_refresh)(sme, edata);
}

// Every battery critically low and not charging, the AC adapter off-line.
// Other devices' sensors are read without their locks.
bool
sme_battery_check(void)
{
	struct sysmon_envsys *sme;
	LIST_FOREACH(sme, &sysmon_envsys_list, sme_list)
		if (sme->sme_class == SME_CLASS_ACADAPTER)
			break;
	if (sme == nullptr)
		return false;
	bool indicator = false;
	envsys_data_t *edata;
	TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head) {
		if (edata->ed_units != ENVSYS_INDICATOR)
			continue;
		indicator = true;
		refresh_unlocked(sme, edata);
		// An indicator that is not zero means external power is present, so the battery levels no
		// longer matter.
		if (edata->ed_cur != 0)
			return false;
	}
	if (!indicator)
		return false;

	int batteries = 0;
	LIST_FOREACH(sme, &sysmon_envsys_list, sme_list) {
		if (sme->sme_class != SME_CLASS_BATTERY)
			continue;
		// A battery device with an indicator reading 0 counts as not present and is skipped, so an
		// empty bay does not block the low-power verdict.
		bool absent = false;
		TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head)
			if (edata->ed_units == ENVSYS_INDICATOR && edata->ed_cur == 0)
				absent = true;
		if (absent)
			continue;
		int capacity = 0, charge = 0;
		TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head) {
			if (edata->ed_units == ENVSYS_BATTERY_CAPACITY) {
				if (edata->ed_cur != ENVSYS_BATTERY_CAPACITY_CRITICAL &&
				    edata->ed_cur != ENVSYS_BATTERY_CAPACITY_LOW)
					return false;
				capacity++;
			} else if (edata->ed_units == ENVSYS_BATTERY_CHARGE) {
				if (edata->ed_cur != 0)
					return false;
				charge++;
			}
		}
		// A battery lacking either a capacity or a charge sensor cannot be judged, so the answer
		// is no rather than a guess. With no battery present at all, the final test also answers
		// no.
		if (capacity == 0 || charge == 0)
			return false;
		batteries++;
	}
	return batteries > 0;
}

void
sme_deliver_low_power(struct sysmon_envsys *sme)
{
	// The flag is shared by every device, so the others stop rearming their callouts at their next
	// tick. It is set before the event goes out, and sme_deliver_event tests it so the battery
	// check is not run again.
	sysmon_low_power = true;
	if (sme->sme_flags & SME_CALLOUT_INITIALIZED)
		callout_stop(&sme->sme_callout);
	struct power_envsys_state pes;
	memset(&pes, 0, sizeof(pes));
	pes.pes_type = PENVSYS_TYPE_BATTERY;
	sysmon_penvsys_event(&pes, PENVSYS_EVENT_LOW_POWER);
}

// The state of a limit-watched sensor from its value and limits.
uint32_t
sme_limit_state(const envsys_data_t *edata, int kind)
{
	if (kind == PENVSYS_EVENT_CAPACITY && edata->ed_max == 0)
		return ENVSYS_SVALID;
	int32_t cur = edata->ed_cur;
	const int32_t *l = edata->ed_limits;
	uint32_t set = edata->ed_userprops;
	if ((set & slot_class[3]) && cur < l[3])
		return ENVSYS_SCRITUNDER;
	if ((set & slot_class[2]) && cur < l[2])
		return ENVSYS_SWARNUNDER;
	if ((set & slot_class[0]) && cur > l[0])
		return ENVSYS_SCRITOVER;
	if ((set & slot_class[1]) && cur > l[1])
		return ENVSYS_SWARNOVER;
	return ENVSYS_SVALID;
}

} // namespace

bool
sme_timeout_ticks(uint64_t secs, int *ticks)
{
	if (secs == 0)
		secs = 30;
	// Dividing first keeps the product from overflowing an int. With hz at 100 the largest
	// interval accepted is 21474836 seconds; 0 becomes 30 seconds, or 3000 ticks.
	if (secs > (uint64_t)INT_MAX / (uint64_t)hz)
		return false;
	*ticks = (int)(secs * (uint64_t)hz);
	return true;
}

// Adds a watch, or updates the limits of the one that already exists for this kind and sensor
// description. Takes sme_mtx itself, so the caller must not hold it. EEXIST means at least one
// requested limit already had that value; the other limits of the call are still applied, and
// sme_event_drvadd treats it as success.
int
sme_event_register(prop_dictionary_t sdict, envsys_data_t *edata, struct sysmon_envsys *sme,
    sysmon_envsys_lim_t *lims, uint32_t props, int kind, int powertype)
{
	if (props != 0 &&
	    (edata->ed_units == ENVSYS_INDICATOR || edata->ed_units == ENVSYS_BATTERY_CHARGE))
		return ENOTSUP;
	// Capacity limits need a known maximum and a percentage sensor, and they share slots of
	// ed_limits with the plain limits, so a sensor can hold only one of the two families. A
	// request that breaks this loses its limits but the watch is still registered.
	if ((props & PROP_CAP_LIMITS) &&
	    (edata->ed_max == 0 || (edata->ed_flags & ENVSYS_FPERCENT) == 0 ||
	    (props & PROP_LIMITS) || (edata->ed_userprops & PROP_LIMITS)))
		props = 0;
	if ((props & PROP_LIMITS) && (edata->ed_userprops & PROP_CAP_LIMITS))
		props = 0;
	const int32_t *want = (const int32_t *)lims;

	int error = 0;
	mutex_enter(&sme->sme_mtx);
	struct envsys_event *see = nullptr, *osee;
	LIST_FOREACH(osee, &sme->sme_events, see_list) {
		if (osee->see_type == kind && strcmp(osee->see_pes.pes_sensor, edata->ed_desc) == 0) {
			see = osee;
			break;
		}
	}
	struct envsys_event *fresh = nullptr;
	if (see != nullptr) {
		// Drops limits that are already stored with the same value. If warning-max is 70 and the
		// call asks for warning-max 70 and critical-max 90, only the 90 goes on to be applied and
		// the result is EEXIST.
		for (int i = 0; i < 4; i++) {
			uint32_t m = slot_class[i];
			if ((edata->ed_userprops & m) && (props & m) && want[i] == edata->ed_limits[i]) {
				props &= ~m;
				error = EEXIST;
			}
		}
	} else {
		if (kind == PENVSYS_EVENT_STATE_CHANGED && edata->ed_units != ENVSYS_INDICATOR &&
		    edata->ed_units != ENVSYS_DRIVE && edata->ed_units != ENVSYS_BATTERY_CAPACITY)
			panic("%s: bad units for PENVSYS_EVENT_STATE_CHANGED", "sme_event_register");
		fresh = (struct envsys_event *)kmem_zalloc(sizeof(*fresh), KM_SLEEP);
		if (fresh == nullptr) {
			mutex_exit(&sme->sme_mtx);
			return ENOMEM;
		}
		fresh->see_type = kind;
		fresh->see_sme = sme;
		// The watch keeps a pointer to the sensor, so the sensor's watches must be removed before
		// the sensor itself goes away.
		fresh->see_edata = edata;
		fresh->see_pes.pes_type = powertype;
		fresh->see_prev_state = initial_prev_state(kind, edata->ed_units);
		strlcpy(fresh->see_pes.pes_dvname, sme->sme_name, sizeof(fresh->see_pes.pes_dvname));
		strlcpy(fresh->see_pes.pes_sensor, edata->ed_desc, sizeof(fresh->see_pes.pes_sensor));
		see = fresh;
	}

	for (const auto &lo : sme_limit_keys) {
		if ((props & lo.bit) == 0)
			continue;
		prop_object_t obj = prop_dictionary_get(sdict, lo.key);
		// A key that already holds something other than a number is not overwritten.
		if (obj != nullptr && prop_object_type(obj) != PROP_TYPE_NUMBER) {
			error = ENOTSUP;
			goto out;
		}
		edata->ed_limits[lo.slot] = want[lo.slot];
		if (sme_sensor_upint32(sdict, lo.key, want[lo.slot]) != 0) {
			error = EINVAL;
			goto out;
		}
		// sme_limit_state ignores a slot without its bit, so a new limit takes effect only after
		// its dictionary key has been stored.
		edata->ed_userprops |= lo.bit;
	}
	// The driver-limit bits are replaced by those of this call, not added to. While any of them is
	// set, the worker leaves the sensor's state to the driver.
	edata->ed_userprops = (edata->ed_userprops & ~PROP_DRIVER_LIMITS) |
	    (props & PROP_DRIVER_LIMITS);
	if ((sme->sme_flags & SME_CALLOUT_INITIALIZED) == 0) {
		int e = sme_events_init(sme);
		if (e != 0)
			error = e;
	}
	// The driver gets pointers to the stored limits and property bits themselves, so what it
	// changes there is what later checks use.
	if (sme->sme_set_limits != nullptr)
		(*sme->sme_set_limits)(sme, edata, (sysmon_envsys_lim_t *)edata->ed_limits,
		    &edata->ed_userprops);
out:
	// A new watch joins the list only once its limits are stored and the callout exists, so the
	// callout does not meet a half-built record. Updating an existing watch leaves the list alone.
	if (fresh != nullptr) {
		if (error == 0 || error == EEXIST) {
			if (sme->sme_flags & SME_CALLOUT_INITIALIZED) {
				mutex_enter(&sme->sme_callout_mtx);
				LIST_INSERT_HEAD(&sme->sme_events, fresh, see_list);
				mutex_exit(&sme->sme_callout_mtx);
			} else {
				kmem_free(fresh, sizeof(*fresh));
			}
		} else {
			kmem_free(fresh, sizeof(*fresh));
		}
	}
	mutex_exit(&sme->sme_mtx);
	return error;
}

int
sme_event_unregister(struct sysmon_envsys *sme, const char *sensor, int kind)
{
	mutex_enter(&sme->sme_mtx);
	struct envsys_event *see;
	LIST_FOREACH(see, &sme->sme_events, see_list)
		if (see->see_type == kind && strcmp(see->see_pes.pes_sensor, sensor) == 0)
			break;
	if (see == nullptr) {
		mutex_exit(&sme->sme_mtx);
		return EINVAL;
	}
	sme_remove_event(see, sme);
	mutex_exit(&sme->sme_mtx);
	return 0;
}

// Called with sme_mtx held, unlike sme_event_unregister, which takes it. Returns EINVAL when the
// sensor had no watch.
int
sme_event_unregister_sensor(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	KASSERT(mutex_owned(&sme->sme_mtx));
	int error = EINVAL;
	struct envsys_event *see, *next;
	for (see = LIST_FIRST(&sme->sme_events); see != nullptr; see = next) {
		next = LIST_NEXT(see, see_list);
		if (see->see_edata != edata)
			continue;
		sme_remove_event(see, sme);
		error = 0;
		// Waiting dropped the lock: start again from the head.
		next = LIST_FIRST(&sme->sme_events);
	}
	return error;
}

void
sme_event_unregister_all(struct sysmon_envsys *sme)
{
	mutex_enter(&sme->sme_mtx);
	struct envsys_event *see;
	while ((see = LIST_FIRST(&sme->sme_events)) != nullptr)
		sme_remove_event(see, sme);
	// Removing the last watch has already torn the callout down and cleared the flag; this covers
	// a device whose callout runs with no watches on its list.
	if (sme->sme_flags & SME_CALLOUT_INITIALIZED)
		sme_events_destroy(sme);
	mutex_exit(&sme->sme_mtx);
}

// Owns the request record passed in and frees it at the end, whether or not the registrations
// succeed. One sensor may ask for several kinds of watch, and a failure of one is printed without
// stopping the others.
void
sme_event_drvadd(void *arg)
{
	auto sed = (struct sme_event_drv *)arg;
	struct sysmon_envsys *sme = sed->sed_sme;
	envsys_data_t *edata = sed->sed_edata;
	sysmon_envsys_lim_t lims;
	memset(&lims, 0, sizeof(lims));
	uint32_t props = 0;
	if ((edata->ed_flags & ENVSYS_FMONLIMITS) && sme->sme_get_limits != nullptr)
		(*sme->sme_get_limits)(sme, edata, &lims, &props);
	// With no way to hand limits to the driver, its limit bits are cleared so that the worker
	// compares the value itself.
	if (sme->sme_set_limits == nullptr)
		props &= ~PROP_DRIVER_LIMITS;

	static const struct {
		uint32_t flag;
		int kind;
	} watches[] = {
		{ENVSYS_FMONCRITICAL, PENVSYS_EVENT_CRITICAL},
		{ENVSYS_FMONSTCHANGED, PENVSYS_EVENT_STATE_CHANGED},
		{ENVSYS_FMONLIMITS, PENVSYS_EVENT_LIMITS},
	};
	for (const auto &w : watches) {
		if ((edata->ed_flags & w.flag) == 0)
			continue;
		int error = sme_event_register(sed->sed_sdict, edata, sme, &lims, props, w.kind,
		    sed->sed_powertype);
		if (error == 0 || error == EEXIST) {
			char key[32];
			snprintf(key, sizeof(key), "monitoring-state-%s", event_name(w.kind));
			mutex_enter(&sme->sme_mtx);
			(void)sme_sensor_upbool(sed->sed_sdict, key, true);
			mutex_exit(&sme->sme_mtx);
		} else {
			printf("%s: failed to add event! error=%d sensor=%s event=%s\n",
			    "sme_event_drvadd", error, edata->ed_desc, event_name(w.kind));
		}
	}
	kmem_free(sed, sizeof(*sed));
}

int
sme_events_init(struct sysmon_envsys *sme)
{
	KASSERT(mutex_owned(&sme->sme_mtx));
	// Creating the workqueue is the only step here that can fail, so it comes first and an error
	// leaves nothing to undo.
	int error = workqueue_create(&sme->sme_wq, sme->sme_name, sme_events_worker, sme,
	    PRI_NONE, IPL_SOFTCLOCK, WQ_MPSAFE);
	if (error != 0)
		return error;
	mutex_init(&sme->sme_callout_mtx, MUTEX_DEFAULT, IPL_SOFTCLOCK);
	callout_init(&sme->sme_callout, CALLOUT_MPSAFE);
	callout_setfunc(&sme->sme_callout, sme_events_check, sme);
	// The flag must be set before sme_schedule_callout, which does nothing without it.
	sme->sme_flags |= SME_CALLOUT_INITIALIZED;
	sme_schedule_callout(sme);
	return 0;
}

void
sme_events_destroy(struct sysmon_envsys *sme)
{
	KASSERT(mutex_owned(&sme->sme_mtx));
	// The callout locks sme_callout_mtx and feeds the workqueue, so it has to be stopped before
	// either is destroyed. Waiting for it with sme_mtx held cannot deadlock, as sme_events_check
	// does not take that mutex. No watch may still be queued, because the worker does need it.
	callout_halt(&sme->sme_callout, nullptr);
	workqueue_destroy(sme->sme_wq);
	sme->sme_wq = nullptr;
	mutex_destroy(&sme->sme_callout_mtx);
	callout_destroy(&sme->sme_callout);
	sme->sme_flags &= ~SME_CALLOUT_INITIALIZED;
}

void
sme_schedule_callout(struct sysmon_envsys *sme)
{
	if ((sme->sme_flags & SME_CALLOUT_INITIALIZED) == 0)
		return;
	int ticks;
	// Only a driver's own interval can be this long; the callout then
	// waits as long as it can.
	if (!sme_timeout_ticks(sme->sme_refresh_timeout, &ticks))
		ticks = INT_MAX;
	callout_stop(&sme->sme_callout);
	callout_schedule(&sme->sme_callout, ticks);
}

void
sme_events_check(void *arg)
{
	auto sme = (struct sysmon_envsys *)arg;
	mutex_enter(&sme->sme_callout_mtx);
	struct envsys_event *see;
	LIST_FOREACH(see, &sme->sme_events, see_list) {
		see->see_edata->ed_flags |= ENVSYS_FNEED_REFRESH;
		// A work item must not be enqueued a second time while it is still pending, so a slow
		// worker makes a watch skip ticks instead of piling up.
		if (see->see_queued)
			continue;
		see->see_queued = true;
		workqueue_enqueue(sme->sme_wq, &see->see_wk, nullptr);
	}
	if (!sysmon_low_power) {
		int ticks;
		if (!sme_timeout_ticks(sme->sme_refresh_timeout, &ticks))
			ticks = INT_MAX;
		callout_schedule(&sme->sme_callout, ticks);
	}
	mutex_exit(&sme->sme_callout_mtx);
}

void
sme_events_worker(struct work *wk, void *arg)
{
	auto see = (struct envsys_event *)wk;
	auto sme = (struct sysmon_envsys *)arg;
	envsys_data_t *edata = see->see_edata;
	mutex_enter(&sme->sme_mtx);
	mutex_enter(&sme->sme_callout_mtx);
	// Cleared before the check starts, so a tick that arrives meanwhile can queue the watch again.
	// sme_mtx is held from here until SEE_EVENT_WORKING is set, so a remover does not see the
	// watch as idle in between.
	see->see_queued = false;
	mutex_exit(&sme->sme_callout_mtx);
	see->see_flags |= SEE_EVENT_WORKING;
	// Several watches can share one sensor: the first to run refreshes it and clears the flag, and
	// the rest use the same reading.
	if (sme->sme_refresh != nullptr && (edata->ed_flags & ENVSYS_FNEED_REFRESH)) {
		(*sme->sme_refresh)(sme, edata);
		edata->ed_flags &= ~ENVSYS_FNEED_REFRESH;
	}
	// An invalid reading reports nothing and leaves the last reported state in place for the next
	// comparison.
	if (edata->ed_state != ENVSYS_SINVALID) {
		if ((see->see_type == PENVSYS_EVENT_LIMITS || see->see_type == PENVSYS_EVENT_CAPACITY) &&
		    (edata->ed_userprops & PROP_DRIVER_LIMITS) == 0)
			edata->ed_state = sme_limit_state(edata, see->see_type);
		sme_deliver_event(see);
	}
	see->see_flags &= ~SEE_EVENT_WORKING;
	// Wakes sme_remove_event, which may be waiting for this watch to finish.
	cv_broadcast(&sme->sme_cv);
	mutex_exit(&sme->sme_mtx);
}

void
sme_deliver_event(struct envsys_event *see)
{
	envsys_data_t *edata = see->see_edata;
	switch (see->see_type) {
	case PENVSYS_EVENT_CRITICAL:
		// Normal is sent once on recovery, while critical is sent again whenever the value moves.
		// Readings of 90, 90 and 92 in the critical state give two critical events, and a return
		// to valid then gives one normal event.
		if (edata->ed_state == ENVSYS_SVALID && see->see_prev_state != (int)ENVSYS_SVALID) {
			sysmon_penvsys_event(&see->see_pes, PENVSYS_EVENT_NORMAL);
			see->see_prev_state = ENVSYS_SVALID;
		} else if (edata->ed_state == ENVSYS_SCRITICAL &&
		    (see->see_prev_state != (int)ENVSYS_SCRITICAL ||
		    see->see_prev_value != edata->ed_cur)) {
			sysmon_penvsys_event(&see->see_pes, PENVSYS_EVENT_CRITICAL);
			see->see_prev_state = ENVSYS_SCRITICAL;
		}
		see->see_prev_value = edata->ed_cur;
		break;
	case PENVSYS_EVENT_LIMITS:
	case PENVSYS_EVENT_CAPACITY: {
		if ((int)edata->ed_state == see->see_prev_state)
			break;
		// The previous state is updated only when a matching event was sent, so a state absent
		// from the table is passed over in silence.
		for (const auto &m : sme_sensor_event) {
			if (m.state != (int)edata->ed_state)
				continue;
			sysmon_penvsys_event(&see->see_pes, m.event);
			see->see_prev_state = (int)edata->ed_state;
			break;
		}
		break;
	}
	case PENVSYS_EVENT_STATE_CHANGED: {
		if (edata->ed_cur == see->see_prev_value)
			break;
		int table, normal;
		switch (edata->ed_units) {
		case ENVSYS_INDICATOR:
			table = SME_DESC_INDICATOR;
			// The value is known to differ from the previous one here, so an indicator's change
			// goes out as a state change and not as normal.
			normal = see->see_prev_value;
			break;
		case ENVSYS_DRIVE:
			table = SME_DESC_DRIVE_STATES;
			normal = ENVSYS_DRIVE_ONLINE;
			break;
		default:
			table = SME_DESC_BATTERY_CAPACITY;
			normal = ENVSYS_BATTERY_CAPACITY_NORMAL;
			break;
		}
		// A value with no description sends nothing and does not become the previous value. An
		// indicator going 1, 2, 1 therefore reports nothing.
		const struct sme_descr_entry *e = sme_find_table_entry(table, edata->ed_cur);
		if (e == nullptr)
			break;
		strlcpy(see->see_pes.pes_statedesc, e->desc, sizeof(see->see_pes.pes_statedesc));
		sysmon_penvsys_event(&see->see_pes, edata->ed_cur == normal ?
		    PENVSYS_EVENT_NORMAL : PENVSYS_EVENT_STATE_CHANGED);
		see->see_prev_value = edata->ed_cur;
		// An indicator or battery level may be the change that leaves the machine without power,
		// so the whole battery picture is looked at again; a drive's state has no bearing on it.
		if (edata->ed_units != ENVSYS_DRIVE && !sysmon_low_power && sme_battery_check())
			sme_deliver_low_power(see->see_sme);
		break;
	}
	default:
		panic("%s: invalid event type %d", "sme_deliver_event", see->see_type);
	}
}

// Reports at once from the state and value already in the sensor, with no refresh and no limit
// check, so the caller must have set them. A kind of 0 reaches every watch on the sensor. Takes
// sme_mtx, so it must not be called with that held.
void
sysmon_envsys_sensor_event(struct sysmon_envsys *sme, envsys_data_t *edata, int kind)
{
	mutex_enter(&sme->sme_mtx);
	struct envsys_event *see;
	LIST_FOREACH(see, &sme->sme_events, see_list) {
		if (see->see_edata != edata || (kind != 0 && see->see_type != kind))
			continue;
		sme_deliver_event(see);
		if (kind != 0)
			break;
	}
	mutex_exit(&sme->sme_mtx);
}

