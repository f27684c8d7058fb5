// The sensor class's description tables and the dictionary setters that
// leave an equal value alone, so a refresh that changed nothing leaves
// the dictionary untouched.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_envsys.h"

namespace {

// Translates between sensor codes and their texts, and writes dictionary values only when they
// differ. The two lookups pick a table through sme_table and scan it up to the -1 entry, whose own
// text is not matched. The setters return 0 both when they wrote and when the value was already
// there, and EINVAL when the write failed. sme_limit_keys ties each limit's property bit to its
// slot and key for sme_event_register.
const struct sme_descr_entry sme_units_description[] = {
	{ENVSYS_STEMP, PENVSYS_TYPE_TEMP, "Temperature"},
	{ENVSYS_SFANRPM, PENVSYS_TYPE_FAN, "Fan"},
	{ENVSYS_SVOLTS_AC, PENVSYS_TYPE_VOLTAGE, "Voltage AC"},
	{ENVSYS_SVOLTS_DC, PENVSYS_TYPE_VOLTAGE, "Voltage DC"},
	{ENVSYS_SOHMS, PENVSYS_TYPE_RESISTANCE, "Ohms"},
	{ENVSYS_SWATTS, PENVSYS_TYPE_POWER, "Watts"},
	{ENVSYS_SAMPS, PENVSYS_TYPE_POWER, "Ampere"},
	{ENVSYS_SWATTHOUR, PENVSYS_TYPE_BATTERY, "Watt hour"},
	{ENVSYS_SAMPHOUR, PENVSYS_TYPE_BATTERY, "Ampere hour"},
	{ENVSYS_INDICATOR, PENVSYS_TYPE_INDICATOR, "Indicator"},
	{ENVSYS_INTEGER, PENVSYS_TYPE_INDICATOR, "Integer"},
	{ENVSYS_DRIVE, PENVSYS_TYPE_DRIVE, "Drive"},
	{ENVSYS_BATTERY_CAPACITY, PENVSYS_TYPE_BATTERY, "Battery capacity"},
	{ENVSYS_BATTERY_CHARGE, -1, "Battery charge"},
	{-1, -1, "unknown"},
};

const struct sme_descr_entry sme_state_description[] = {
	{ENVSYS_SVALID, -1, "valid"},
	{ENVSYS_SINVALID, -1, "invalid"},
	{ENVSYS_SCRITICAL, -1, "critical"},
	{ENVSYS_SCRITUNDER, -1, "critical-under"},
	{ENVSYS_SCRITOVER, -1, "critical-over"},
	{ENVSYS_SWARNUNDER, -1, "warning-under"},
	{ENVSYS_SWARNOVER, -1, "warning-over"},
	{-1, -1, "unknown"},
};

// Here "unknown" is a real entry, so looking up that text gives ENVSYS_DRIVE_EMPTY, while in the
// units and states tables it gives nothing.
const struct sme_descr_entry sme_drivestate_description[] = {
	{ENVSYS_DRIVE_EMPTY, -1, "unknown"},
	{ENVSYS_DRIVE_READY, -1, "ready"},
	{ENVSYS_DRIVE_POWERUP, -1, "powering up"},
	{ENVSYS_DRIVE_ONLINE, -1, "online"},
	{ENVSYS_DRIVE_OFFLINE, -1, "offline"},
	{ENVSYS_DRIVE_IDLE, -1, "idle"},
	{ENVSYS_DRIVE_ACTIVE, -1, "active"},
	{ENVSYS_DRIVE_BUILD, -1, "building"},
	{ENVSYS_DRIVE_REBUILD, -1, "rebuilding"},
	{ENVSYS_DRIVE_POWERDOWN, -1, "powering down"},
	{ENVSYS_DRIVE_FAIL, -1, "failed"},
	{ENVSYS_DRIVE_PFAIL, -1, "degraded"},
	{ENVSYS_DRIVE_MIGRATING, -1, "migrating"},
	{ENVSYS_DRIVE_CHECK, -1, "checking"},
	{-1, -1, "unknown"},
};

const struct sme_descr_entry sme_batterycap_description[] = {
	{ENVSYS_BATTERY_CAPACITY_NORMAL, -1, "NORMAL"},
	{ENVSYS_BATTERY_CAPACITY_WARNING, -1, "WARNING"},
	{ENVSYS_BATTERY_CAPACITY_CRITICAL, -1, "CRITICAL"},
	{ENVSYS_BATTERY_CAPACITY_LOW, -1, "LOW"},
	{-1, -1, "UNKNOWN"},
};

// Only 0 and 1 have a text; another value finds no entry, and sme_deliver_event then sends no
// event for it.
const struct sme_descr_entry sme_indicator_description[] = {
	{0, -1, "FALSE"},
	{1, -1, "TRUE"},
	{-1, -1, "UNKNOWN"},
};

const struct sme_descr_entry *
sme_table(int table)
{
	switch (table) {
	case SME_DESC_UNITS:
		return sme_units_description;
	case SME_DESC_STATES:
		return sme_state_description;
	case SME_DESC_DRIVE_STATES:
		return sme_drivestate_description;
	case SME_DESC_BATTERY_CAPACITY:
		return sme_batterycap_description;
	case SME_DESC_INDICATOR:
		return sme_indicator_description;
	default:
		return nullptr;
	}
}

} // namespace

// Two keys share each slot: warning-min and warning-capacity both live in slot 2, which is why a
// sensor may not mix the two families. The slots must agree with slot_class in the event code.
const struct sme_limit_key sme_limit_keys[8] = {
	{PROP_CRITMAX, 0, "critical-max"}, {PROP_WARNMAX, 1, "warning-max"},
	{PROP_WARNMIN, 2, "warning-min"}, {PROP_CRITMIN, 3, "critical-min"},
	{PROP_BATTMAX, 0, "maximum-capacity"}, {PROP_BATTHIGH, 1, "high-capacity"},
	{PROP_BATTWARN, 2, "warning-capacity"}, {PROP_BATTCAP, 3, "critical-capacity"},
};

// Returns null for an unknown table, for an unlisted code and for -1 itself, so callers must test
// the result before using its text.
const struct sme_descr_entry *
sme_find_table_entry(int table, int code)
{
	const struct sme_descr_entry *e = sme_table(table);
	if (e == nullptr)
		return nullptr;
	for (; e->type != -1; e++)
		if (e->type == code)
			return e;
	return nullptr;
}

// The match is exact, including case: "NORMAL" is found among the battery levels but "normal" is
// not.
const struct sme_descr_entry *
sme_find_table_desc(int table, const char *desc)
{
	const struct sme_descr_entry *e = sme_table(table);
	if (e == nullptr || desc == nullptr)
		return nullptr;
	for (; e->type != -1; e++)
		if (strcmp(e->desc, desc) == 0)
			return e;
	return nullptr;
}

int
sme_sensor_upbool(prop_dictionary_t dict, const char *key, bool val)
{
	bool old;
	// The type is tested first, so a key holding another kind of value is replaced rather than
	// read as a bool; old is compared only after a successful read.
	if (prop_object_type(prop_dictionary_get(dict, key)) == PROP_TYPE_BOOL &&
	    prop_dictionary_get_bool(dict, key, &old) && old == val)
		return 0;
	return prop_dictionary_set_bool(dict, key, val) ? 0 : EINVAL;
}

int
sme_sensor_upint32(prop_dictionary_t dict, const char *key, int32_t val)
{
	prop_object_t obj = prop_dictionary_get(dict, key);
	// The cast to a number holds only once the type is known, so the order of the two tests
	// matters.
	if (prop_object_type(obj) == PROP_TYPE_NUMBER &&
	    prop_number_equals_integer((prop_number_t)obj, val))
		return 0;
	return prop_dictionary_set_int32(dict, key, val) ? 0 : EINVAL;
}

// Kept apart from the signed setter because large values differ: 4294967295 passed as an int32_t
// would be compared and stored as -1.
int
sme_sensor_upuint32(prop_dictionary_t dict, const char *key, uint32_t val)
{
	prop_object_t obj = prop_dictionary_get(dict, key);
	if (prop_object_type(obj) == PROP_TYPE_NUMBER &&
	    prop_number_equals_unsigned_integer((prop_number_t)obj, val))
		return 0;
	return prop_dictionary_set_uint32(dict, key, val) ? 0 : EINVAL;
}

int
sme_sensor_upstring(prop_dictionary_t dict, const char *key, const char *str)
{
	prop_object_t obj = prop_dictionary_get(dict, key);
	// Compares the contents, not the pointers, so an equal text in another buffer still leaves the
	// dictionary untouched.
	if (prop_object_type(obj) == PROP_TYPE_STRING &&
	    prop_string_equals_cstring((prop_string_t)obj, str))
		return 0;
	return prop_dictionary_set_cstring(dict, key, str) ? 0 : EINVAL;
}
