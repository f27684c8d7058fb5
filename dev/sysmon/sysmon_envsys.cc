// Environmental sensors: drivers register devices of sensors; each
// registered device has an array of sensor dictionaries in one global
// dictionary, refreshed from the driver whenever a program reads it.
// Lock order: sme_global_mtx, then a device's busy flag, then its sme_mtx.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/initstep.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_envsys.h"
#include "dev/sysmon/sysmon_taskq.h"

// Keeps the registered sensor devices and the property lists that describe them. A driver creates
// a device, attaches its sensors and registers it, which builds the device's array and publishes
// it in sme_propd under the device's name. Requests enter through sysmonioctl_envsys: they find a
// device, mark it busy, then refresh it, change its settings or copy its state out. Older requests
// name a sensor by one global number, so registered devices hold consecutive ranges that are
// closed up when a device leaves.
struct sysmon_envsys_lh sysmon_envsys_list = LIST_HEAD_INITIALIZER(sysmon_envsys_list);

namespace {

kmutex_t sme_global_mtx;	// the device list, sme_propd, the global numbering; first
// Maps a device's name to its array: one dictionary per sensor, then a closing one with the
// device's properties.
prop_dictionary_t sme_propd;
// The number the next device's first sensor will get; unregistering a device lowers it again.
uint32_t sysmon_envsys_next_sensor_index;

// Called with sme_mtx held, so the driver's refresh callback runs under that lock and must not
// take it. When refresh is disabled or there is no callback, the stored values stay as they are.
void
sme_refresh_locked(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	if ((sme->sme_flags & SME_DISABLE_REFRESH) == 0 && sme->sme_refresh != nullptr)
		(*sme->sme_refresh)(sme, edata);
}

// For callers that hold the device by its busy flag but not sme_mtx; with the mutex already held
// this would deadlock.
void
sme_refresh_one(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	mutex_enter(&sme->sme_mtx);
	sme_refresh_locked(sme, edata);
	mutex_exit(&sme->sme_mtx);
}

// Every key of every dictionary goes before the objects themselves.
void
sysmon_envsys_destroy_plist(prop_array_t array)
{
	if (array == nullptr)
		return;
	unsigned int n = prop_array_count(array);
	for (unsigned int i = 0; i < n; i++) {
		prop_dictionary_t d = (prop_dictionary_t)prop_array_get(array, i);
		// The key list is a separate array, so removing keys from the dictionary does not disturb
		// the walk over them.
		prop_array_t keys = prop_dictionary_all_keys(d);
		if (keys == nullptr)
			continue;
		unsigned int nk = prop_array_count(keys);
		for (unsigned int k = 0; k < nk; k++)
			prop_dictionary_remove_keysym(d,
			    (prop_dictionary_keysym_t)prop_array_get(keys, k));
		prop_object_release(keys);
	}
	// Consumes one reference to the array, so a caller that has given its own away must retain the
	// array first.
	prop_object_release(array);
}

// Runs from the task queue after registration, for devices that set SME_INIT_REFRESH. It waits for
// the busy flag like any other user of the device.
void
sme_initial_refresh(void *arg)
{
	auto sme = (struct sysmon_envsys *)arg;
	sysmon_envsys_acquire(sme, false);
	mutex_enter(&sme->sme_mtx);
	envsys_data_t *edata;
	TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head)
		sme_refresh_locked(sme, edata);
	mutex_exit(&sme->sme_mtx);
	sysmon_envsys_release(sme, false);
}

// One sensor's dictionary at registration; false leaves the sensor out.
bool
sme_add_sensor_dictionary(struct sysmon_envsys *, prop_array_t array, prop_dictionary_t dict,
    envsys_data_t *edata)
{
	// Room for "sensor", nine digits and the terminator.
	char index[16];
	snprintf(index, sizeof(index), "sensor%d", (int)edata->ed_index);
	if (sme_sensor_upstring(dict, "index", index) != 0 ||
	    sme_sensor_upstring(dict, "description", edata->ed_desc) != 0)
		return false;
	// An ENVSYS_SFANRPM sensor without ENVSYS_FMONNOTSUPP is marked as supported; an ENVSYS_DRIVE
	// one is not, whatever its flags.
	uint32_t u = edata->ed_units;
	bool supported = (edata->ed_flags & ENVSYS_FMONNOTSUPP) == 0 && u != ENVSYS_INDICATOR &&
	    u != ENVSYS_DRIVE && u != ENVSYS_BATTERY_CAPACITY && u != ENVSYS_BATTERY_CHARGE;
	if (sme_sensor_upbool(dict, "monitoring-supported", supported) != 0)
		return false;
	if ((u == ENVSYS_SVOLTS_AC || u == ENVSYS_SVOLTS_DC) &&
	    sme_sensor_upbool(dict, "allow-rfact", (edata->ed_flags & ENVSYS_FCHANGERFACT) != 0) != 0)
		return false;
	// Only a missing state or type drops the sensor; failing to store a value key does not. A
	// sensor not yet in ENVSYS_SVALID is entered without its values, and a later read fills them
	// in.
	if (sme_update_sensor_dictionary(dict, edata, edata->ed_state == ENVSYS_SVALID) == EINVAL &&
	    (prop_dictionary_get(dict, "state") == nullptr || prop_dictionary_get(dict, "type") == nullptr))
		return false;
	return prop_array_add(array, dict);
}

// The closing dictionary of a device's array.
int
sme_add_device_properties(struct sysmon_envsys *sme, prop_array_t array)
{
	// This must be added after the sensors: sme_update_dictionary looks for "device-properties" in
	// the last element of the array.
	prop_dictionary_t outer = prop_dictionary_create();
	if (outer == nullptr)
		return ENOMEM;
	prop_dictionary_t pdict = prop_dictionary_create();
	int error = EINVAL;
	if (pdict == nullptr)
		goto out;
	// Zero means the driver chose no interval. The default is 30 seconds, stored before the
	// dictionary entry below is made from it.
	if (sme->sme_refresh_timeout == 0) {
		sme->sme_refresh_timeout = 30;
		sme_schedule_callout(sme);
	}
	if (!prop_dictionary_set_uint64(pdict, "refresh-timeout", sme->sme_refresh_timeout))
		goto out;
	if (!prop_dictionary_set_cstring(pdict, "device-class",
	    sme->sme_class == SME_CLASS_BATTERY ? "battery" :
	    sme->sme_class == SME_CLASS_ACADAPTER ? "ac-adapter" : "other"))
		goto out;
	if (!prop_dictionary_set(outer, "device-properties", pdict) || !prop_array_add(array, outer))
		goto out;
	error = 0;
out:
	// The containers keep references of their own, so the local ones are dropped on success and
	// failure alike.
	if (pdict != nullptr)
		prop_object_release(pdict);
	prop_object_release(outer);
	return error;
}

struct sysmon_envsys *
sysmon_envsys_find_locked(const char *name)
{
	// The result stays valid only while this lock is held or the device is acquired, which is why
	// sysmon_envsys_find acquires before unlocking.
	KASSERT(mutex_owned(&sme_global_mtx));
	struct sysmon_envsys *sme;
	LIST_FOREACH(sme, &sysmon_envsys_list, sme_list)
		if (strcmp(sme->sme_name, name) == 0)
			return sme;
	return nullptr;
}

envsys_data_t *
sme_sensor_by_index(struct sysmon_envsys *sme, uint32_t index)
{
	envsys_data_t *edata;
	// Compares ed_index and not the place in the list, since detaching sensor 1 of three leaves 0
	// and 2.
	TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head)
		if (edata->ed_index == index)
			return edata;
	return nullptr;
}

// Brings a device's array up to date. Called with the device acquired.
int
sme_update_dictionary(struct sysmon_envsys *sme)
{
	// A name with no entry gives a null object, which fails the type test below like an object of
	// the wrong type.
	prop_array_t array = (prop_array_t)prop_dictionary_get(sme_propd, sme->sme_name);
	if (prop_object_type(array) != PROP_TYPE_ARRAY)
		return EINVAL;
	unsigned int n = prop_array_count(array);
	prop_dictionary_t last = n > 0 ? (prop_dictionary_t)prop_array_get(array, n - 1) : nullptr;
	prop_dictionary_t pdict = nullptr;
	if (prop_object_type(last) != PROP_TYPE_DICTIONARY ||
	    !prop_dictionary_get_dict(last, "device-properties", &pdict))
		return EINVAL;
	if (!prop_dictionary_set_uint64(pdict, "refresh-timeout", sme->sme_refresh_timeout))
		return EINVAL;
	envsys_data_t *edata;
	int error = 0;
	// Held over both the refresh and the copy into the dictionaries, so the values stored are the
	// ones just read.
	mutex_enter(&sme->sme_mtx);
	TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head) {
		sme_refresh_locked(sme, edata);
		// A sensor left out at registration moved the later ones down the
		// array: the position alone may name another's dictionary.
		char index[16];
		snprintf(index, sizeof(index), "sensor%d", (int)edata->ed_index);
		// If sensor1 of three was left out, the array holds sensor0, sensor2 and the device
		// properties. Position 2 then has no "index", and the search by name finds sensor2 at
		// position 1.
		prop_object_t dict = prop_array_get(array, edata->ed_index);
		const char *s;
		if (prop_object_type(dict) != PROP_TYPE_DICTIONARY ||
		    !prop_dictionary_get_cstring_nocopy((prop_dictionary_t)dict, "index", &s) ||
		    strcmp(s, index) != 0) {
			dict = sme_sensor_dictionary_get(array, index);
			// This sensor was left out at registration, so there is nothing to update.
			if (dict == nullptr)
				continue;
		}
		error = sme_update_sensor_dictionary(dict, edata, true);
		if (error != 0)
			break;
	}
	mutex_exit(&sme->sme_mtx);
	return error;
}

// One element of a program's array for a device.
int
sme_userset_dictionary(prop_dictionary_t udict, prop_array_t array, struct sysmon_envsys *sme)
{
	// An element is either the device's properties or the settings of one sensor; with
	// "device-properties" present, the other keys are not looked at. The caller has the device
	// acquired.
	prop_object_t obj = prop_dictionary_get(udict, "device-properties");
	if (obj != nullptr) {
		if (prop_object_type(obj) != PROP_TYPE_DICTIONARY)
			return EINVAL;
		prop_object_t num = prop_dictionary_get((prop_dictionary_t)obj, "refresh-timeout");
		if (prop_object_type(num) != PROP_TYPE_NUMBER)
			return 0;
		uint64_t secs = prop_number_unsigned_integer_value((prop_number_t)num);
		// Only whether the conversion succeeds matters here; the tick count itself is not used.
		int ticks;
		// A negative number reads as a huge one and is refused with it.
		if (secs == 0 || !sme_timeout_ticks(secs, &ticks))
			return EINVAL;
		// An unchanged interval leaves the callout alone. A new one is stored and scheduled under
		// sme_mtx.
		if (secs != sme->sme_refresh_timeout) {
			mutex_enter(&sme->sme_mtx);
			sme->sme_refresh_timeout = secs;
			sme_schedule_callout(sme);
			mutex_exit(&sme->sme_mtx);
		}
		return 0;
	}

	const char *index = nullptr;
	if (!prop_dictionary_get_cstring_nocopy(udict, "index", &index))
		return EINVAL;
	prop_dictionary_t dict = sme_sensor_dictionary_get(array, index);
	envsys_data_t *edata = nullptr, *e;
	TAILQ_FOREACH(e, &sme->sme_sensors, sensors_head) {
		char name[16];
		snprintf(name, sizeof(name), "sensor%d", (int)e->ed_index);
		if (strcmp(name, index) == 0)
			edata = e;
	}
	// Both are needed: a sensor left out at registration is still in the list but has no
	// dictionary.
	if (dict == nullptr || edata == nullptr)
		return EINVAL;

	bool changed = false;
	const char *desc = nullptr;
	// A description must be unique within the device. The sensor's own dictionary is passed over,
	// so setting the same text again succeeds. Only the dictionary gets the new text; ed_desc
	// keeps the driver's, which sme_remove_userprops_sensor puts back.
	if (prop_dictionary_get_cstring_nocopy(udict, "description", &desc)) {
		unsigned int n = prop_array_count(array);
		for (unsigned int i = 0; i < n; i++) {
			prop_dictionary_t other = (prop_dictionary_t)prop_array_get(array, i);
			const char *odesc;
			if (other != dict && prop_object_type(other) == PROP_TYPE_DICTIONARY &&
			    prop_dictionary_get_cstring_nocopy(other, "description", &odesc) &&
			    strcmp(odesc, desc) == 0)
				return EEXIST;
		}
		mutex_enter(&sme->sme_mtx);
		int error = sme_sensor_upstring(dict, "description", desc);
		if (error == 0)
			edata->ed_userprops |= PROP_DESC;
		mutex_exit(&sme->sme_mtx);
		if (error != 0)
			return error;
		changed = true;
	}
	obj = prop_dictionary_get(udict, "rfact");
	// Only the sensor record changes here. The dictionary of a voltage sensor picks up ed_rfact at
	// the next update.
	if (prop_object_type(obj) == PROP_TYPE_NUMBER) {
		if ((edata->ed_flags & ENVSYS_FCHANGERFACT) == 0)
			return ENOTSUP;
		mutex_enter(&sme->sme_mtx);
		edata->ed_rfact = (int32_t)prop_number_integer_value((prop_number_t)obj);
		edata->ed_userprops |= PROP_RFACT;
		mutex_exit(&sme->sme_mtx);
		changed = true;
	}

	// The slots are later read as a sysmon_envsys_lim_t, so sme_limit_keys must number them in
	// that structure's order. props tells which were given, so a limit of 0 differs from an absent
	// one.
	int32_t lims[4] = {0, 0, 0, 0};
	uint32_t props = 0;
	for (const auto &lk : sme_limit_keys) {
		obj = prop_dictionary_get(udict, lk.key);
		if (prop_object_type(obj) != PROP_TYPE_NUMBER)
			continue;
		lims[lk.slot] = (int32_t)prop_number_integer_value((prop_number_t)obj);
		props |= lk.bit;
	}
	// No limits is fine if a description or rfact was set. An element with nothing but "index" is
	// refused.
	if (props == 0)
		return changed ? 0 : EINVAL;
	if (edata->ed_flags & ENVSYS_FMONNOTSUPP)
		return ENOTSUP;
	const struct sme_descr_entry *u = sme_find_table_entry(SME_DESC_UNITS, (int)edata->ed_units);
	// Percentage sensors are watched by capacity events, the others by limit events.
	int kind = (edata->ed_flags & ENVSYS_FPERCENT) ? PENVSYS_EVENT_CAPACITY : PENVSYS_EVENT_LIMITS;
	int error = sme_event_register(dict, edata, sme, (sysmon_envsys_lim_t *)lims, props, kind,
	    u != nullptr ? u->crittype : -1);
	// An event that is already registered counts as success for the program.
	return error == EEXIST ? 0 : error;
}

int
envsys_getdict(struct prop_xml_ref *ref, u_long cmd)
{
	// One hold of the lock covers the whole request, so devices cannot come or go between the
	// update and the copy. A failure on one device fails the request and nothing is copied out.
	mutex_enter(&sme_global_mtx);
	struct sysmon_envsys *sme;
	int error = 0;
	LIST_FOREACH(sme, &sysmon_envsys_list, sme_list) {
		sysmon_envsys_acquire(sme, false);
		error = sme_update_dictionary(sme);
		sysmon_envsys_release(sme, false);
		if (error != 0)
			break;
	}
	// Held across the copy-out: the dictionary must not change under it.
	if (error == 0)
		error = prop_dictionary_copyout_ioctl(ref, cmd, sme_propd);
	mutex_exit(&sme_global_mtx);
	return error;
}

int
envsys_setdict(const struct prop_xml_ref *ref, u_long cmd)
{
	prop_dictionary_t udict = nullptr;
	int error = prop_dictionary_copyin_ioctl(ref, cmd, &udict);
	if (error != 0)
		return error;
	prop_object_iterator_t iter = prop_dictionary_iterator(udict);
	if (iter == nullptr) {
		prop_object_release(udict);
		return ENOMEM;
	}
	prop_object_t key;
	// Devices are handled in turn and the first error ends the walk. What was applied to earlier
	// ones stays.
	while (error == 0 && (key = prop_object_iterator_next(iter)) != nullptr) {
		const char *name = prop_dictionary_keysym_cstring_nocopy((prop_dictionary_keysym_t)key);
		prop_object_t uarray = prop_dictionary_get_keysym(udict, (prop_dictionary_keysym_t)key);
		if (prop_object_type(uarray) != PROP_TYPE_ARRAY) {
			error = EINVAL;
			break;
		}
		// The device comes back acquired, so the paths below that have one must reach the release
		// at the end of the loop body.
		struct sysmon_envsys *sme = sysmon_envsys_find(name);
		if (sme == nullptr) {
			error = EINVAL;
			break;
		}
		mutex_enter(&sme_global_mtx);
		prop_array_t array = (prop_array_t)prop_dictionary_get(sme_propd, name);
		mutex_exit(&sme_global_mtx);
		if (prop_object_type(array) != PROP_TYPE_ARRAY)
			error = EINVAL;
		unsigned int n = prop_array_count((prop_array_t)uarray);
		// The test of error also skips the loop when the device's array was not found.
		for (unsigned int i = 0; error == 0 && i < n; i++) {
			prop_object_t elem = prop_array_get((prop_array_t)uarray, i);
			if (prop_object_type(elem) != PROP_TYPE_DICTIONARY)
				error = EINVAL;
			else
				error = sme_userset_dictionary((prop_dictionary_t)elem, array, sme);
		}
		sysmon_envsys_release(sme, false);
	}
	prop_object_iterator_release(iter);
	prop_object_release(udict);
	return error;
}

// Undoes what sme_userset_dictionary stored for one sensor, guided by the bits in ed_userprops.
// The caller has the device acquired.
void
sme_remove_userprops_sensor(struct sysmon_envsys *sme, prop_array_t array, envsys_data_t *edata)
{
	char index[16];
	snprintf(index, sizeof(index), "sensor%d", (int)edata->ed_index);
	prop_dictionary_t dict = sme_sensor_dictionary_get(array, index);
	if (dict == nullptr)
		return;
	mutex_enter(&sme->sme_mtx);
	// Set only when a limit goes. Monitoring has to be rebuilt for that case alone, not for a
	// description or rfact.
	bool removed = false;
	for (const auto &lk : sme_limit_keys) {
		if (edata->ed_userprops & lk.bit) {
			prop_dictionary_remove(dict, lk.key);
			removed = true;
		}
	}
	if (edata->ed_userprops & PROP_RFACT) {
		(void)sme_sensor_upint32(dict, "rfact", 0);
		edata->ed_rfact = 0;
	}
	if (edata->ed_userprops & PROP_DESC)
		(void)sme_sensor_upstring(dict, "description", edata->ed_desc);
	if (!removed) {
		mutex_exit(&sme->sme_mtx);
		return;
	}
	// The driver is called with null limits before it is asked for its own below, so the answer is
	// taken after the program's limits are withdrawn.
	if (sme->sme_set_limits != nullptr)
		(*sme->sme_set_limits)(sme, edata, nullptr, nullptr);
	edata->ed_userprops &= ~PROP_LIMIT_BITS;
	sysmon_envsys_lim_t lims;
	memcpy(&lims, edata->ed_limits, sizeof(lims));
	// Stays 0 when the driver has no sme_get_limits, and then no new limit event is registered.
	uint32_t props = 0;
	if (sme->sme_get_limits != nullptr)
		(*sme->sme_get_limits)(sme, edata, &lims, &props);
	// The event calls that follow are made without sme_mtx, as in sme_update_limits; the busy flag
	// still holds the device.
	mutex_exit(&sme->sme_mtx);
	(void)sme_event_unregister(sme, edata->ed_desc, PENVSYS_EVENT_LIMITS);
	if (props & PROP_LIMIT_BITS) {
		const struct sme_descr_entry *u =
		    sme_find_table_entry(SME_DESC_UNITS, (int)edata->ed_units);
		(void)sme_event_register(dict, edata, sme, &lims, props, PENVSYS_EVENT_LIMITS,
		    u != nullptr ? u->crittype : -1);
	}
}

int
envsys_removeprops(const struct prop_xml_ref *ref, u_long cmd)
{
	prop_dictionary_t udict = nullptr;
	int error = prop_dictionary_copyin_ioctl(ref, cmd, &udict);
	if (error != 0)
		return error;
	bool remove = false;
	// The request must carry this key set to true. A missing key and a false one are both refused,
	// so an empty dictionary cannot wipe the settings.
	if (!prop_dictionary_get_bool(udict, "envsys-remove-props", &remove) || !remove) {
		prop_object_release(udict);
		return EINVAL;
	}
	prop_object_release(udict);
	mutex_enter(&sme_global_mtx);
	struct sysmon_envsys *sme;
	LIST_FOREACH(sme, &sysmon_envsys_list, sme_list) {
		sysmon_envsys_acquire(sme, false);
		prop_array_t array = (prop_array_t)prop_dictionary_get(sme_propd, sme->sme_name);
		envsys_data_t *edata;
		TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head)
			sme_remove_userprops_sensor(sme, array, edata);
		mutex_enter(&sme->sme_mtx);
		// The same default that sme_add_device_properties gives a device without an interval.
		sme->sme_refresh_timeout = 30;
		sme_schedule_callout(sme);
		mutex_exit(&sme->sme_mtx);
		sysmon_envsys_release(sme, false);
	}
	mutex_exit(&sme_global_mtx);
	return 0;
}

// The device whose global numbers hold n, acquired.
struct sysmon_envsys *
sysmon_envsys_find_40(uint32_t n)
{
	mutex_enter(&sme_global_mtx);
	struct sysmon_envsys *sme;
	LIST_FOREACH(sme, &sysmon_envsys_list, sme_list) {
		// A device with first number 3 and two sensors holds 3 and 4: for 5 the difference is 2,
		// which is not below the count. The first test keeps the unsigned subtraction from
		// wrapping for smaller numbers.
		if (n >= sme->sme_first_sensor && n - sme->sme_first_sensor < sme->sme_sensor_count) {
			// Acquired before the global lock is dropped, so the device cannot be unregistered in
			// between. If no device matches, the loop ends with sme null.
			sysmon_envsys_acquire(sme, false);
			break;
		}
	}
	mutex_exit(&sme_global_mtx);
	return sme;
}

// Older requests see a battery charge sensor as a plain indicator; other units pass unchanged.
uint32_t
old_units(uint32_t units)
{
	return units == ENVSYS_BATTERY_CHARGE ? ENVSYS_INDICATOR : units;
}

// The device and sensor of an older request's global number, the device
// acquired: ENODEV when the device has no such sensor; no device is no
// error, the record then says nothing is valid.
int
sme_find_40_sensor(uint32_t n, struct sysmon_envsys **smep, envsys_data_t **edatap)
{
	struct sysmon_envsys *sme = sysmon_envsys_find_40(n);
	*smep = sme;
	// The sensor pointer is not set on this path, so callers must test the device before using it.
	if (sme == nullptr)
		return 0;
	*edatap = sme_sensor_by_index(sme, n - sme->sme_first_sensor);
	if (*edatap != nullptr)
		return 0;
	// Released here because the caller gets an error and no device to release.
	sysmon_envsys_release(sme, false);
	*smep = nullptr;
	return ENODEV;
}

int
envsys_sensordata(struct envsys_tre_data *tred)
{
	struct sysmon_envsys *sme;
	envsys_data_t *edata;
	int error = sme_find_40_sensor(tred->sensor, &sme, &edata);
	if (error != 0)
		return error;
	if (sme == nullptr) {
		tred->validflags = 0;
		return 0;
	}
	mutex_enter(&sme->sme_mtx);
	// A SME_POLL_ONLY device is not refreshed for this request; the caller gets the values last
	// stored.
	if ((sme->sme_flags & SME_POLL_ONLY) == 0)
		sme_refresh_locked(sme, edata);
	tred->cur = edata->ed_cur;
	tred->min = edata->ed_min;
	tred->max = edata->ed_max;
	tred->avg = 0;
	tred->validflags = ENVSYS_FVALID | ENVSYS_FCURVALID;
	if (edata->ed_flags & ENVSYS_FPERCENT)
		tred->validflags |= ENVSYS_FMAXVALID | ENVSYS_FFRACVALID;
	// An invalid sensor still exists, so ENVSYS_FVALID stays. Only the current value is withdrawn.
	if (edata->ed_state == ENVSYS_SINVALID) {
		tred->validflags &= ~ENVSYS_FCURVALID;
		tred->cur = 0;
	}
	tred->units = old_units(edata->ed_units);
	mutex_exit(&sme->sme_mtx);
	sysmon_envsys_release(sme, false);
	return 0;
}

int
envsys_sensorinfo(struct envsys_basic_info *binfo)
{
	struct sysmon_envsys *sme;
	envsys_data_t *edata;
	int error = sme_find_40_sensor(binfo->sensor, &sme, &edata);
	if (error != 0)
		return error;
	if (sme == nullptr) {
		binfo->validflags = 0;
		return 0;
	}
	binfo->units = old_units(edata->ed_units);
	// Clears the whole field, so the bytes after the text hold nothing left over when the record
	// is returned.
	memset(binfo->desc, 0, sizeof(binfo->desc));
	// Devices whose name starts with "acpi" get it put in front: "acpibat0" and "charge" give
	// "acpibat0 charge". Text too long for the field is cut off.
	if (strncmp(sme->sme_name, "acpi", 4) == 0)
		snprintf(binfo->desc, sizeof(binfo->desc), "%s %s", sme->sme_name, edata->ed_desc);
	else
		snprintf(binfo->desc, sizeof(binfo->desc), "%s", edata->ed_desc);
	binfo->validflags = ENVSYS_FVALID;
	sysmon_envsys_release(sme, false);
	return 0;
}

} // namespace

// Must run before the first driver registers, since registration takes this lock and stores into
// this dictionary.
void
sysmon_envsys_init(void)
{
	LIST_INIT(&sysmon_envsys_list);
	mutex_init(&sme_global_mtx, MUTEX_DEFAULT, IPL_NONE);
	sme_propd = prop_dictionary_create();
}
INIT_STEP(sysmon_envsys_init);

struct sysmon_envsys *
sysmon_envsys_create(void)
{
	// The zeroed memory gives a device that is not busy, has no sensors and no refresh interval.
	// KM_SLEEP waits for memory, so the result is not tested.
	auto sme = (struct sysmon_envsys *)kmem_zalloc(sizeof(struct sysmon_envsys), KM_SLEEP);
	TAILQ_INIT(&sme->sme_sensors);
	LIST_INIT(&sme->sme_events);
	mutex_init(&sme->sme_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sme->sme_cv, "sme_wait");
	return sme;
}

// Frees a device that is not registered. The sensors are only unlinked, since their memory belongs
// to the driver. sysmon_envsys_unregister ends by calling this, so a driver must not call it again
// after that.
void
sysmon_envsys_destroy(struct sysmon_envsys *sme)
{
	envsys_data_t *edata;
	while ((edata = TAILQ_FIRST(&sme->sme_sensors)) != nullptr)
		TAILQ_REMOVE(&sme->sme_sensors, edata, sensors_head);
	mutex_destroy(&sme->sme_mtx);
	cv_destroy(&sme->sme_cv);
	kmem_free(sme, sizeof(*sme));
}

int
sysmon_envsys_sensor_attach(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	// Units outside the table would have no "type" to show, and an empty description could not
	// tell sensors apart.
	if (sme_find_table_entry(SME_DESC_UNITS, (int)edata->ed_units) == nullptr ||
	    edata->ed_desc[0] == '\0')
		return EINVAL;
	mutex_enter(&sme->sme_mtx);
	envsys_data_t *oedata;
	TAILQ_FOREACH(oedata, &sme->sme_sensors, sensors_head) {
		if (strcmp(oedata->ed_desc, edata->ed_desc) == 0) {
			mutex_exit(&sme->sme_mtx);
			return EEXIST;
		}
	}
	// Takes the count before it grows: the first sensor is 0, the next 1. The record is linked and
	// not copied, so the driver must keep it in memory while it is attached.
	edata->ed_index = sme->sme_sensor_count++;
	TAILQ_INSERT_TAIL(&sme->sme_sensors, edata, sensors_head);
	mutex_exit(&sme->sme_mtx);
	return 0;
}

int
sysmon_envsys_sensor_detach(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	mutex_enter(&sme->sme_mtx);
	// The sensor is found by its index, and the one in the list is what gets removed.
	envsys_data_t *oedata = sme_sensor_by_index(sme, edata->ed_index);
	if (oedata == nullptr) {
		mutex_exit(&sme->sme_mtx);
		return EINVAL;
	}
	(void)sme_event_unregister_sensor(sme, oedata);
	// Unlinked only after its events were unregistered, since they refer to it.
	TAILQ_REMOVE(&sme->sme_sensors, oedata, sensors_head);
	sme->sme_sensor_count--;
	mutex_exit(&sme->sme_mtx);
	return 0;
}

// Builds the complete array first and publishes it under the lock, so readers do not see a
// half-built device. On failures past the creation of the array, the sensors are unlinked and the
// count is zeroed, so the driver must attach them again before another try. The device itself is
// left for the driver to destroy.
int
sysmon_envsys_register(struct sysmon_envsys *sme)
{
	mutex_enter(&sme_global_mtx);
	// An early answer that saves building the array; the check that counts is repeated below,
	// under the lock that also covers the insertion.
	bool dup = sysmon_envsys_find_locked(sme->sme_name) != nullptr;
	mutex_exit(&sme_global_mtx);
	if (dup)
		return EEXIST;
	if ((sme->sme_flags & SME_DISABLE_REFRESH) == 0 && sme->sme_refresh == nullptr)
		return EINVAL;
	if (sme->sme_sensor_count == 0)
		return ENOTSUP;
	prop_array_t array = prop_array_create();
	if (array == nullptr)
		return ENOMEM;

	// Monitoring the driver asked for starts once the device is in place.
	size_t pendsize = sme->sme_sensor_count * sizeof(struct sme_event_drv *);
	// One slot per sensor is enough, as a sensor adds at most one entry.
	auto pending = (struct sme_event_drv **)kmem_zalloc(pendsize, KM_SLEEP);
	uint32_t npending = 0;
	int error = 0;
	envsys_data_t *edata;
	TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head) {
		prop_dictionary_t dict = prop_dictionary_create();
		if (dict == nullptr) {
			error = ENOMEM;
			goto out;
		}
		bool added = sme_add_sensor_dictionary(sme, array, dict, edata);
		// The array has its own reference if the sensor was added, and that one keeps sed_sdict
		// valid. Otherwise the dictionary goes away here.
		prop_object_release(dict);
		if (!added || (edata->ed_flags & ENVSYS_FMONANY) == 0)
			continue;
		auto sed = (struct sme_event_drv *)kmem_zalloc(sizeof(struct sme_event_drv), KM_SLEEP);
		const struct sme_descr_entry *u =
		    sme_find_table_entry(SME_DESC_UNITS, (int)edata->ed_units);
		sed->sed_sme = sme;
		sed->sed_sdict = dict;
		sed->sed_edata = edata;
		// The entry exists: a sensor with unknown units gets no "type" and was left out above.
		sed->sed_powertype = u->crittype;
		pending[npending++] = sed;
	}
	// Tested before the device's properties are added, as the array would not be empty after that.
	if (prop_array_count(array) == 0) {
		error = EINVAL;
		goto out;
	}
	error = sme_add_device_properties(sme, array);
	if (error != 0)
		goto out;

	mutex_enter(&sme_global_mtx);
	// Another of the name may have come in while the lock was dropped.
	if (sysmon_envsys_find_locked(sme->sme_name) != nullptr) {
		mutex_exit(&sme_global_mtx);
		error = EEXIST;
		goto out;
	}
	if (!prop_dictionary_set(sme_propd, sme->sme_name, array)) {
		mutex_exit(&sme_global_mtx);
		error = EINVAL;
		goto out;
	}
	LIST_INSERT_HEAD(&sysmon_envsys_list, sme, sme_list);
	// With devices of 3 and 2 sensors registered in that order, the first starts at 0, the second
	// at 3, and the next will start at 5.
	sme->sme_first_sensor = sysmon_envsys_next_sensor_index;
	sysmon_envsys_next_sensor_index += sme->sme_sensor_count;
	mutex_exit(&sme_global_mtx);
	// sme_propd holds a reference now, so the one from creation can go.
	prop_object_release(array);

	sysmon_task_queue_init();
	if (sme->sme_flags & SME_INIT_REFRESH)
		(void)sysmon_task_queue_sched(0, sme_initial_refresh, sme);
	// A queued entry now belongs to sme_event_drvadd; one that could not be queued is freed here.
	// The device stays registered either way.
	for (uint32_t i = 0; i < npending; i++)
		if (sysmon_task_queue_sched(0, sme_event_drvadd, pending[i]) != 0)
			kmem_free(pending[i], sizeof(*pending[i]));
	kmem_free(pending, pendsize);
	return 0;

out:
	for (uint32_t i = 0; i < npending; i++)
		kmem_free(pending[i], sizeof(*pending[i]));
	kmem_free(pending, pendsize);
	sme_event_unregister_all(sme);
	while ((edata = TAILQ_FIRST(&sme->sme_sensors)) != nullptr)
		TAILQ_REMOVE(&sme->sme_sensors, edata, sensors_head);
	sme->sme_sensor_count = 0;
	sysmon_envsys_destroy_plist(array);
	return error;
}

// Takes the device out of the list, the dictionary and the numbering, then frees it. The caller
// must not use the pointer afterwards.
void
sysmon_envsys_unregister(struct sysmon_envsys *sme)
{
	sme_event_unregister_all(sme);
	mutex_enter(&sme_global_mtx);
	// Waits for a current user to finish. With the global lock held, lookups by name or number
	// cannot hand the device out meanwhile.
	sysmon_envsys_acquire(sme, false);
	LIST_REMOVE(sme, sme_list);
	prop_array_t array = (prop_array_t)prop_dictionary_get(sme_propd, sme->sme_name);
	if (array != nullptr) {
		// Removing the entry drops the dictionary's reference, and sysmon_envsys_destroy_plist
		// releases one more. Without this the array could be gone before its keys are cleared.
		prop_object_retain(array);
		prop_dictionary_remove(sme_propd, sme->sme_name);
		sysmon_envsys_destroy_plist(array);
	}
	// Closes the gap in the numbers. With devices at 0, 3 and 5 of 3, 2 and 4 sensors, removing
	// the second moves the third to 3 and the next free number from 9 to 7.
	sysmon_envsys_next_sensor_index -= sme->sme_sensor_count;
	struct sysmon_envsys *osme;
	LIST_FOREACH(osme, &sysmon_envsys_list, sme_list)
		if (osme->sme_first_sensor >= sme->sme_first_sensor)
			osme->sme_first_sensor -= sme->sme_sensor_count;
	sysmon_envsys_release(sme, false);
	mutex_exit(&sme_global_mtx);
	sysmon_envsys_destroy(sme);
}

// Returns the device acquired, so the caller must release it; null if there is no such name.
struct sysmon_envsys *
sysmon_envsys_find(const char *name)
{
	mutex_enter(&sme_global_mtx);
	struct sysmon_envsys *sme = sysmon_envsys_find_locked(name);
	if (sme != nullptr)
		sysmon_envsys_acquire(sme, false);
	mutex_exit(&sme_global_mtx);
	return sme;
}

// Makes the caller the device's one user until the release, even while sme_mtx is dropped. locked
// says that the caller already holds sme_mtx. Acquiring twice in the same thread would wait for
// itself forever.
void
sysmon_envsys_acquire(struct sysmon_envsys *sme, bool locked)
{
	if (!locked)
		mutex_enter(&sme->sme_mtx);
	KASSERT(mutex_owned(&sme->sme_mtx));
	// Tested again after a wakeup, since another waiter may have taken the device first.
	while (sme->sme_flags & SME_FLAG_BUSY)
		cv_wait(&sme->sme_cv, &sme->sme_mtx);
	sme->sme_flags |= SME_FLAG_BUSY;
	if (!locked)
		mutex_exit(&sme->sme_mtx);
}

void
sysmon_envsys_release(struct sysmon_envsys *sme, bool locked)
{
	if (!locked)
		mutex_enter(&sme->sme_mtx);
	KASSERT(mutex_owned(&sme->sme_mtx));
	sme->sme_flags &= ~SME_FLAG_BUSY;
	// Wakes the waiters together; the first to get the mutex takes the flag and the rest sleep
	// again.
	cv_broadcast(&sme->sme_cv);
	if (!locked)
		mutex_exit(&sme->sme_mtx);
}

// Calls fn with the global lock held and the device acquired but sme_mtx free, so fn may refresh a
// sensor but must not look up or acquire a device. A false return ends the walk of that device
// only, and the next device is still visited.
void
sysmon_envsys_foreach_sensor(bool (*fn)(const struct sysmon_envsys *, const envsys_data_t *,
    void *), void *arg, bool refresh)
{
	mutex_enter(&sme_global_mtx);
	struct sysmon_envsys *sme;
	LIST_FOREACH(sme, &sysmon_envsys_list, sme_list) {
		sysmon_envsys_acquire(sme, false);
		envsys_data_t *edata;
		TAILQ_FOREACH(edata, &sme->sme_sensors, sensors_head) {
			if (refresh && sme->sme_refresh != nullptr)
				sme_refresh_one(sme, edata);
			if (!(*fn)(sme, edata, arg))
				break;
		}
		sysmon_envsys_release(sme, false);
	}
	mutex_exit(&sme_global_mtx);
}

namespace {

// What max_value_one carries from sensor to sensor: the filter, whether to refresh, and the
// largest value so far.
struct max_value {
	bool (*pred)(const envsys_data_t *);
	bool refresh;
	uint32_t max;
};

bool
max_value_one(const struct sysmon_envsys *csme, const envsys_data_t *cedata, void *arg)
{
	auto mv = (struct max_value *)arg;
	if (!(*mv->pred)(cedata))
		return true;
	// The callback's type promises const, but a refresh writes new values into the sensor.
	auto sme = const_cast<struct sysmon_envsys *>(csme);
	auto edata = const_cast<envsys_data_t *>(cedata);
	if (mv->refresh && sme->sme_refresh != nullptr)
		sme_refresh_one(sme, edata);
	if ((uint32_t)edata->ed_cur > mv->max)
		mv->max = (uint32_t)edata->ed_cur;
	return true;
}

} // namespace

uint32_t
sysmon_envsys_get_max_value(bool (*pred)(const envsys_data_t *), bool refresh)
{
	struct max_value mv = {pred, refresh, 0};
	// The walk itself is told not to refresh; max_value_one does that for the sensors the filter
	// accepts, sparing the driver the others. With no match the result is 0.
	sysmon_envsys_foreach_sensor(max_value_one, &mv, false);
	return mv.max;
}

// The dictionary of the array whose "index" is the given one.
prop_dictionary_t
sme_sensor_dictionary_get(prop_array_t array, const char *index)
{
	unsigned int n = prop_array_count(array);
	for (unsigned int i = 0; i < n; i++) {
		prop_dictionary_t d = (prop_dictionary_t)prop_array_get(array, i);
		const char *s;
		// The closing dictionary has no "index", so it is passed over. The result is borrowed from
		// the array and must not be released.
		if (prop_object_type(d) == PROP_TYPE_DICTIONARY &&
		    prop_dictionary_get_cstring_nocopy(d, "index", &s) && strcmp(s, index) == 0)
			return d;
	}
	return nullptr;
}

// Writes state and type on each call and the readings only with value_update. An unknown state or
// unit ends the update at once, while a failure on a later key is remembered and the remaining
// keys are still written.
int
sme_update_sensor_dictionary(prop_object_t obj, envsys_data_t *edata, bool value_update)
{
	auto dict = (prop_dictionary_t)obj;
	const struct sme_descr_entry *st = sme_find_table_entry(SME_DESC_STATES, (int)edata->ed_state);
	if (st == nullptr) {
		printf("sme_update_sensor_dictionary: can not update sensor state %d unknown\n",
		    (int)edata->ed_state);
		return EINVAL;
	}
	if (sme_sensor_upstring(dict, "state", st->desc) != 0)
		return EINVAL;
	const struct sme_descr_entry *u = sme_find_table_entry(SME_DESC_UNITS, (int)edata->ed_units);
	if (u == nullptr || sme_sensor_upstring(dict, "type", u->desc) != 0)
		return EINVAL;
	int error = 0;
	if (value_update && sme_sensor_upint32(dict, "cur-value", edata->ed_cur) != 0)
		error = EINVAL;
	uint32_t units = edata->ed_units;
	// These two units have only a current value, so the keys below do not apply.
	if (units == ENVSYS_INDICATOR || units == ENVSYS_BATTERY_CHARGE)
		return error;
	if ((edata->ed_flags & ENVSYS_FPERCENT) && sme_sensor_upbool(dict, "want-percentage", true))
		error = EINVAL;
	if (value_update) {
		if ((edata->ed_flags & ENVSYS_FVALID_MAX) &&
		    sme_sensor_upint32(dict, "max-value", edata->ed_max))
			error = EINVAL;
		if ((edata->ed_flags & ENVSYS_FVALID_MIN) &&
		    sme_sensor_upint32(dict, "min-value", edata->ed_min))
			error = EINVAL;
		if (units == ENVSYS_SFANRPM && sme_sensor_upuint32(dict, "rpms", edata->ed_rpm))
			error = EINVAL;
		if ((units == ENVSYS_SVOLTS_AC || units == ENVSYS_SVOLTS_DC) &&
		    sme_sensor_upint32(dict, "rfact", edata->ed_rfact))
			error = EINVAL;
	}
	// A value outside the tables reads as the table's closing "unknown".
	if (units == ENVSYS_DRIVE || units == ENVSYS_BATTERY_CAPACITY) {
		bool drive = units == ENVSYS_DRIVE;
		// For these units ed_cur is a state number that is looked up in a table and stored as
		// text.
		const struct sme_descr_entry *e = sme_find_table_entry(
		    drive ? SME_DESC_DRIVE_STATES : SME_DESC_BATTERY_CAPACITY, edata->ed_cur);
		if (sme_sensor_upstring(dict, drive ? "drive-state" : "battery-capacity",
		    e != nullptr ? e->desc : drive ? "unknown" : "UNKNOWN"))
			error = EINVAL;
	}
	return error;
}

// Called with sme_global_mtx held and the device acquired.
int
sme_update_limits(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	// Refreshes monitoring that already exists: it finds the sensor's limit event, asks the driver
	// for its current limits and registers them again.
	KASSERT(mutex_owned(&sme_global_mtx));
	prop_array_t array = (prop_array_t)prop_dictionary_get(sme_propd, sme->sme_name);
	if (prop_object_type(array) != PROP_TYPE_ARRAY)
		return EINVAL;
	char index[16];
	snprintf(index, sizeof(index), "sensor%d", (int)edata->ed_index);
	prop_dictionary_t dict = sme_sensor_dictionary_get(array, index);
	if (dict == nullptr)
		return EINVAL;
	mutex_enter(&sme->sme_mtx);
	struct envsys_event *see;
	LIST_FOREACH(see, &sme->sme_events, see_list)
		if (see->see_edata == edata && see->see_type == PENVSYS_EVENT_LIMITS)
			break;
	if (see == nullptr) {
		mutex_exit(&sme->sme_mtx);
		return EINVAL;
	}
	// The new registration keeps the power event type of the old one, read while sme_mtx still
	// protects the event list.
	int powertype = see->see_pes.pes_type;
	sysmon_envsys_lim_t lims;
	memset(&lims, 0, sizeof(lims));
	uint32_t props = 0;
	(*sme->sme_get_limits)(sme, edata, &lims, &props);
	mutex_exit(&sme->sme_mtx);
	(void)sme_event_register(dict, edata, sme, &lims, props, PENVSYS_EVENT_LIMITS, powertype);
	return 0;
}

int
sysmon_envsys_update_limits(struct sysmon_envsys *sme, envsys_data_t *edata)
{
	mutex_enter(&sme_global_mtx);
	sysmon_envsys_acquire(sme, false);
	// The answer when the driver cannot report limits or the sensor lacks ENVSYS_FMONLIMITS. The
	// test also lets sme_update_limits call sme_get_limits without checking it.
	int error = EINVAL;
	if (sme->sme_get_limits != nullptr && (edata->ed_flags & ENVSYS_FMONLIMITS))
		error = sme_update_limits(sme, edata);
	sysmon_envsys_release(sme, false);
	mutex_exit(&sme_global_mtx);
	return error;
}

// The sensor minor keeps no per-open state.
int
sysmonopen_envsys(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
sysmonclose_envsys(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
sysmonioctl_envsys(dev_t, u_long cmd, void *data, int flag, struct lwp *)
{
	// The two requests that change settings need a descriptor open for writing; reading needs no
	// such right. The two older requests are answered in place, in the record that data points to.
	switch (cmd) {
	case ENVSYS_IOC_GETDICT:
		return envsys_getdict((struct prop_xml_ref *)data, cmd);
	case ENVSYS_IOC_SETDICT:
		if ((flag & FWRITE) == 0)
			return EPERM;
		return envsys_setdict((const struct prop_xml_ref *)data, cmd);
	case ENVSYS_IOC_REMOVEPROPS:
		if ((flag & FWRITE) == 0)
			return EPERM;
		return envsys_removeprops((const struct prop_xml_ref *)data, cmd);
	case ENVSYS_IOC_SENSORDATA:
		return envsys_sensordata((struct envsys_tre_data *)data);
	case ENVSYS_IOC_SENSORINFO:
		return envsys_sensorinfo((struct envsys_basic_info *)data);
	default:
		return ENOTTY;
	}
}
