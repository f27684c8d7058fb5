// Power events. While a daemon holds /dev/sysmon's minor 2 each event is
// queued for it twice: a 32-byte record in a ring it reads, and a
// dictionary it fetches by ioctl. Without a daemon, or when queuing
// fails, the kernel takes the default action itself, so a full ring still
// lets the power button halt the machine.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/condvar.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/initstep.h"
#include "sys/lwp.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/reboot.h"
#include "sys/rnd.h"
#include "sys/select.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_power.h"

namespace {

// Once all 32 slots hold unread records, further events are refused and take the kernel's default
// action instead.
enum : int { POWER_QUEUE = 32 };

// One queued event's dictionary, linked through pev_dict_list. queue_for_daemon allocates it and
// gives it up once sysmon_power_daemon_task succeeds; from then on POWER_IOC_NEXTDICT is what
// releases the dictionary and frees the record.
struct power_event_dictionary {
	struct power_event_dictionary *ped_next;
	prop_dictionary_t ped_dict;
	int flags;
};
// QUEUED is set when the record joins the list. BUSY marks the record whose dictionary is being
// copied out with the lock dropped, so that a second request cannot take and free the same one.
enum : int { SYSMON_POWER_DICTIONARY_BUSY = 0x1, SYSMON_POWER_DICTIONARY_QUEUED = 0x2 };

struct power_event sysmon_power_event_queue[POWER_QUEUE];
// Writers store at the head and readers take from the tail. The two indices are equal both when
// the ring is empty and when it is full, so the count is what tells these apart.
int sysmon_power_event_queue_head, sysmon_power_event_queue_tail, sysmon_power_event_queue_count;
// last points at the link through which the next record is stored, which is first itself while the
// list is empty. Appending then needs no special case, but whoever removes the final record must
// point last back at first.
struct {
	struct power_event_dictionary *first, **last;
} pev_dict_list = {nullptr, &pev_dict_list.first};
// Guards the ring, the dictionary list, the daemon pointer and the knotes on the selinfo.
kmutex_t sysmon_power_event_queue_mtx;
kcondvar_t sysmon_power_event_queue_cv;
struct selinfo sysmon_power_event_queue_selinfo;
// Set from open to close. It is only compared with null, and null is what sends events to the
// default actions.
struct lwp *sysmon_power_daemon;
char sysmon_power_type[32];
krndsource_t sysmon_rndsource;

// Indexed by smpsw_type, so the order here has to follow the PSWITCH_TYPE_ values.
const char *const pswitch_type_desc[] = {
	"power_button", "sleep_button", "lid_switch", "reset_button", "acadapter", "hotkey_button",
};
const char *const pswitch_event_desc[] = {"pressed", "released"};

struct code_name {
	int code;
	const char *name;
};
// The sensor codes have gaps (90, 100, 110 and so on), so these tables are searched by code and
// their order does not matter.
const struct code_name penvsys_event_desc[] = {
	{PENVSYS_EVENT_NORMAL, "normal"}, {PENVSYS_EVENT_CRITICAL, "critical"},
	{PENVSYS_EVENT_CRITOVER, "critical-over"}, {PENVSYS_EVENT_CRITUNDER, "critical-under"},
	{PENVSYS_EVENT_WARNOVER, "warning-over"}, {PENVSYS_EVENT_WARNUNDER, "warning-under"},
	{PENVSYS_EVENT_BATT_CRIT, "critical-capacity"}, {PENVSYS_EVENT_BATT_WARN, "warning-capacity"},
	{PENVSYS_EVENT_BATT_HIGH, "high-capacity"}, {PENVSYS_EVENT_BATT_MAX, "maximum-capacity"},
	{PENVSYS_EVENT_STATE_CHANGED, "state-changed"}, {PENVSYS_EVENT_LOW_POWER, "low-power"},
};
const struct code_name penvsys_type_desc[] = {
	{PENVSYS_TYPE_BATTERY, "sensor_battery"}, {PENVSYS_TYPE_DRIVE, "sensor_drive"},
	{PENVSYS_TYPE_FAN, "sensor_fan"}, {PENVSYS_TYPE_INDICATOR, "sensor_indicator"},
	{PENVSYS_TYPE_POWER, "sensor_power"}, {PENVSYS_TYPE_RESISTANCE, "sensor_resistance"},
	{PENVSYS_TYPE_TEMP, "sensor_temperature"}, {PENVSYS_TYPE_VOLTAGE, "sensor_voltage"},
};

// Gives null for an index outside the table. The sign is tested before the cast, which would turn
// a negative index into a huge one.
const char *
table_name(const char *const *t, size_t n, int i)
{
	return i >= 0 && (size_t)i < n ? t[i] : nullptr;
}

const char *
code_to_name(const struct code_name *t, size_t n, int code)
{
	for (size_t i = 0; i < n; i++)
		if (t[i].code == code)
			return t[i].name;
	return nullptr;
}

// The caller holds the queue lock, since the three variables must change together.
void
ring_empty(void)
{
	sysmon_power_event_queue_head = sysmon_power_event_queue_tail = 0;
	sysmon_power_event_queue_count = 0;
}

// The source is a switch for kind 0 and a sensor state for kind 1.
int
sysmon_power_make_dictionary(prop_dictionary_t dict, const void *src, int event, int kind)
{
	// The sensor branch fills exactly six entries; another key there needs a larger array.
	struct {
		const char *key, *value;
	} keys[6];
	int n = 0;
	if (kind == POWER_EVENT_SWITCH_STATE_CHANGE) {
		auto smpsw = (const struct sysmon_pswitch *)src;
		keys[n++] = {"driver-name", smpsw->smpsw_name};
		keys[n++] = {"powerd-event-name",
		    table_name(pswitch_event_desc, __arraycount(pswitch_event_desc), event)};
		keys[n++] = {"powerd-script-name",
		    table_name(pswitch_type_desc, __arraycount(pswitch_type_desc), smpsw->smpsw_type)};
		keys[n++] = {"power-type", "pswitch"};
	} else if (kind == POWER_EVENT_ENVSYS_STATE_CHANGE) {
		auto pes = (const struct power_envsys_state *)src;
		keys[n++] = {"driver-name", pes->pes_dvname};
		keys[n++] = {"sensor-name", pes->pes_sensor};
		keys[n++] = {"state-description", pes->pes_statedesc};
		keys[n++] = {"powerd-event-name",
		    code_to_name(penvsys_event_desc, __arraycount(penvsys_event_desc), event)};
		keys[n++] = {"powerd-script-name",
		    code_to_name(penvsys_type_desc, __arraycount(penvsys_type_desc), pes->pes_type)};
		keys[n++] = {"power-type", "envsys"};
	} else {
		return ENOTSUP;
	}
	for (int i = 0; i < n; i++) {
		// A null value means the code or type was in none of the tables. The dictionary is still
		// delivered, just without that key.
		if (keys[i].value == nullptr)
			continue;
		if (!prop_dictionary_set_cstring(dict, keys[i].key, keys[i].value)) {
			printf("%s: failed to set %s\n", "sysmon_power_make_dictionary", keys[i].value);
			return EINVAL;
		}
	}
	return 0;
}

// Queues the record and the dictionary under one hold of the lock, so a woken daemon finds both.
// On 0 the list owns ped; on an error nothing was queued and the caller still owns ped and its
// dictionary.
int
sysmon_power_daemon_task(struct power_event_dictionary *ped, const void *src, int event)
{
	if (ped == nullptr || ped->ped_dict == nullptr || src == nullptr)
		return EINVAL;
	// Zeroed because all 32 bytes are handed to the daemon, while a sensor event fills in nothing
	// but pev_type.
	struct power_event pev = {};
	// The event code alone decides how src is read, so a caller must pair each code with its own
	// kind of source. A code in neither group, such as PENVSYS_EVENT_LIMITS, gives ENOTTY and
	// thereby the default action.
	switch (event) {
	case PSWITCH_EVENT_PRESSED:
	case PSWITCH_EVENT_RELEASED: {
		auto smpsw = (const struct sysmon_pswitch *)src;
		pev.pev_type = POWER_EVENT_SWITCH_STATE_CHANGE;
		strlcpy(pev.pev_name, smpsw->smpsw_name, sizeof(pev.pev_name));
		pev.pev_switch_type = smpsw->smpsw_type;
		pev.pev_event = event;
		break;
	}
	case PENVSYS_EVENT_NORMAL: case PENVSYS_EVENT_CRITICAL: case PENVSYS_EVENT_CRITOVER:
	case PENVSYS_EVENT_CRITUNDER: case PENVSYS_EVENT_WARNOVER: case PENVSYS_EVENT_WARNUNDER:
	case PENVSYS_EVENT_BATT_CRIT: case PENVSYS_EVENT_BATT_WARN: case PENVSYS_EVENT_BATT_HIGH:
	case PENVSYS_EVENT_BATT_MAX: case PENVSYS_EVENT_LOW_POWER: case PENVSYS_EVENT_STATE_CHANGED:
		pev.pev_type = POWER_EVENT_ENVSYS_STATE_CHANGE;
		break;
	default:
		return ENOTTY;
	}

	mutex_enter(&sysmon_power_event_queue_mtx);
	int error = sysmon_power_make_dictionary(ped->ped_dict, src, event, pev.pev_type);
	// Tested before anything is stored, so a refused event leaves the ring and the list as they
	// were.
	if (error == 0 && sysmon_power_event_queue_count == POWER_QUEUE) {
		printf("%s: WARNING: state change event %d lost; queue full\n",
		    "sysmon_power_daemon_task", pev.pev_type);
		error = EINVAL;
	}
	if (error != 0) {
		mutex_exit(&sysmon_power_event_queue_mtx);
		return error;
	}
	sysmon_power_event_queue[sysmon_power_event_queue_head] = pev;
	// The index wraps: after slot 31, (31 + 1) % 32 is 0.
	sysmon_power_event_queue_head = (sysmon_power_event_queue_head + 1) % POWER_QUEUE;
	sysmon_power_event_queue_count++;
	ped->flags |= SYSMON_POWER_DICTIONARY_QUEUED;
	ped->ped_next = nullptr;
	*pev_dict_list.last = ped;
	pev_dict_list.last = &ped->ped_next;
	cv_broadcast(&sysmon_power_event_queue_cv);
	mutex_exit(&sysmon_power_event_queue_mtx);
	// Comes after the unlock because the hint of 0 makes filt_sysmon_power_read take the queue
	// lock itself; notifying with the lock held would deadlock there.
	selnotify(&sysmon_power_event_queue_selinfo, 0, 0);
	return 0;
}

// The daemon's copy; false when there is none or it cannot take this one.
bool
queue_for_daemon(const void *src, int event)
{
	mutex_enter(&sysmon_power_event_queue_mtx);
	bool daemon = sysmon_power_daemon != nullptr;
	mutex_exit(&sysmon_power_event_queue_mtx);
	if (!daemon)
		return false;
	struct power_event_dictionary *ped;
	// Does not sleep for memory; a failed allocation simply leaves the event to the default
	// action. M_ZERO starts the flags clear.
	ped = (struct power_event_dictionary *)malloc(sizeof(*ped), M_TEMP, M_NOWAIT | M_ZERO);
	if (ped == nullptr)
		return false;
	// The result is not tested here because sysmon_power_daemon_task rejects a null dictionary,
	// and the cleanup below allows for one.
	ped->ped_dict = prop_dictionary_create();
	if (sysmon_power_daemon_task(ped, src, event) == 0)
		return true;
	if (ped->ped_dict != nullptr)
		prop_object_release(ped->ped_dict);
	free(ped, M_TEMP);
	return false;
}

void
filt_sysmon_power_rdetach(struct knote *kn)
{
	mutex_enter(&sysmon_power_event_queue_mtx);
	SLIST_REMOVE(&sysmon_power_event_queue_selinfo.sel_klist, kn, knote, kn_selnext);
	mutex_exit(&sysmon_power_event_queue_mtx);
}

int
filt_sysmon_power_read(struct knote *kn, long hint)
{
	// NOTE_SUBMIT stands for a caller that already holds the queue lock; with other hints the lock
	// is taken here. kn_data becomes the number of waiting events, not of bytes.
	if (hint != NOTE_SUBMIT)
		mutex_enter(&sysmon_power_event_queue_mtx);
	kn->kn_data = sysmon_power_event_queue_count;
	if (hint != NOTE_SUBMIT)
		mutex_exit(&sysmon_power_event_queue_mtx);
	return kn->kn_data > 0;
}

int
filt_sysmon_power_write(struct knote *, long)
{
	return 1;
}

void
filt_sysmon_power_nodetach(struct knote *)
{
}

// The attach entry is null because sysmonkqfilter_power puts the knote on the list itself. Write
// knotes are never listed, so their detach has nothing to undo.
const struct filterops sysmon_power_read_filtops = {1, nullptr, filt_sysmon_power_rdetach,
	filt_sysmon_power_read};
const struct filterops sysmon_power_write_filtops = {1, nullptr, filt_sysmon_power_nodetach,
	filt_sysmon_power_write};

} // namespace

void
sysmon_power_init(void)
{
	mutex_init(&sysmon_power_event_queue_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sysmon_power_event_queue_cv, "smpower");
	selinit(&sysmon_power_event_queue_selinfo);
	rnd_attach_source(&sysmon_rndsource, "system-power", 9, 0);
}
INIT_STEP(sysmon_power_init);

void
sysmon_power_settype(const char *type)
{
	strlcpy(sysmon_power_type, type, sizeof(sysmon_power_type));
}

// No list of switches is kept: each event brings its own sysmon_pswitch, so registering has
// nothing to record and cannot fail.
int
sysmon_pswitch_register(struct sysmon_pswitch *)
{
	return 0;
}

void
sysmon_pswitch_unregister(struct sysmon_pswitch *)
{
}

void
sysmon_pswitch_event(struct sysmon_pswitch *smpsw, int event)
{
	// Runs before the daemon is considered, so the lid event reaches pmf whether or not a daemon
	// takes it. For a lid, pressed means closed.
	if (smpsw->smpsw_type == PSWITCH_TYPE_LID)
		pmf_event_inject(nullptr, event == PSWITCH_EVENT_PRESSED ? PMFE_CHASSIS_LID_CLOSE :
		    PMFE_CHASSIS_LID_OPEN);
	if (queue_for_daemon(smpsw, event))
		return;

	const char *name = smpsw->smpsw_name;
	// Only the power and reset buttons do more than print, and only on the press, so that letting
	// go of the button does not act a second time. Types without a case, such as hotkeys, are
	// dropped.
	switch (smpsw->smpsw_type) {
	case PSWITCH_TYPE_POWER:
		if (event == PSWITCH_EVENT_PRESSED) {
			printf("%s: power button pressed, shutting down!\n", name);
			cpu_reboot(RB_POWERDOWN | RB_HALT, nullptr);
		}
		break;
	case PSWITCH_TYPE_SLEEP:
		if (event == PSWITCH_EVENT_PRESSED)
			printf("%s: sleep button pressed.\n", name);
		break;
	case PSWITCH_TYPE_LID:
		if (event == PSWITCH_EVENT_PRESSED)
			printf("%s: lid closed.\n", name);
		else if (event == PSWITCH_EVENT_RELEASED)
			printf("%s: lid opened.\n", name);
		else
			printf("%s: unknown lid switch event: %d\n", name, event);
		break;
	case PSWITCH_TYPE_RESET:
		if (event == PSWITCH_EVENT_PRESSED) {
			printf("%s: reset button pressed, rebooting!\n", name);
			cpu_reboot(0, nullptr);
		}
		break;
	case PSWITCH_TYPE_ACADAPTER:
		if (event == PSWITCH_EVENT_PRESSED)
			aprint_normal("%s: AC adapter online.\n", name);
		else if (event == PSWITCH_EVENT_RELEASED)
			aprint_normal("%s: AC adapter offline.\n", name);
		break;
	default:
		break;
	}
}

// The default actions of sensor events, by power type.
void
sysmon_penvsys_event(struct power_envsys_state *pes, int event)
{
	// Mixed in before queuing, so the entropy source gets its sample with or without a daemon.
	rnd_add_uint32(&sysmon_rndsource, (uint32_t)pes->pes_type);
	if (queue_for_daemon(pes, event))
		return;

	const char *dv = pes->pes_dvname, *sensor = pes->pes_sensor;
	static const struct code_name limit_desc[] = {
		{PENVSYS_EVENT_CRITICAL, "critical"}, {PENVSYS_EVENT_CRITOVER, "critical over"},
		{PENVSYS_EVENT_CRITUNDER, "critical under"}, {PENVSYS_EVENT_WARNOVER, "warning over"},
		{PENVSYS_EVENT_WARNUNDER, "warning under"},
	};
	static const struct code_name capacity_desc[] = {
		{PENVSYS_EVENT_BATT_CRIT, "critical capacity"},
		{PENVSYS_EVENT_BATT_WARN, "warning capacity"},
		{PENVSYS_EVENT_BATT_HIGH, "high capacity"},
		{PENVSYS_EVENT_BATT_MAX, "maximum capacity"},
	};
	// Low power halts the machine only when it comes with the battery type. The same code on a
	// temperature sensor prints "unknown event", and on a drive it does nothing.
	switch (pes->pes_type) {
	case PENVSYS_TYPE_TEMP:
	case PENVSYS_TYPE_VOLTAGE:
	case PENVSYS_TYPE_POWER:
	case PENVSYS_TYPE_RESISTANCE:
	case PENVSYS_TYPE_FAN:
	case PENVSYS_TYPE_INDICATOR: {
		const char *what = code_to_name(limit_desc, __arraycount(limit_desc), event);
		if (event == PENVSYS_EVENT_NORMAL)
			printf("%s: normal state on '%s'\n", dv, sensor);
		else if (what != nullptr)
			printf("%s: %s limit on '%s'\n", dv, what, sensor);
		else
			printf("%s: unknown event\n", "sysmon_penvsys_event");
		break;
	}
	case PENVSYS_TYPE_DRIVE:
		if (event == PENVSYS_EVENT_NORMAL)
			printf("%s: normal state on '%s' (%s)\n", dv, sensor, pes->pes_statedesc);
		else if (event == PENVSYS_EVENT_STATE_CHANGED)
			printf("%s: state changed on '%s' to '%s'\n", dv, sensor, pes->pes_statedesc);
		break;
	case PENVSYS_TYPE_BATTERY: {
		const char *what = code_to_name(capacity_desc, __arraycount(capacity_desc), event);
		if (event == PENVSYS_EVENT_NORMAL) {
			printf("%s: normal capacity on '%s'\n", dv, sensor);
		} else if (what != nullptr) {
			printf("%s: %s limit on '%s'\n", dv, what, sensor);
		} else if (event == PENVSYS_EVENT_LOW_POWER) {
			printf("sysmon: LOW POWER! SHUTTING DOWN.\n");
			cpu_reboot(RB_POWERDOWN | RB_HALT, nullptr);
		} else if (event == PENVSYS_EVENT_STATE_CHANGED) {
			printf("%s: state changed on '%s' to '%s'\n", dv, sensor, pes->pes_statedesc);
		}
		break;
	}
	default:
		printf("%s: unknown power type\n", "sysmon_penvsys_event");
		break;
	}
}

int
sysmonopen_power(dev_t, int, int, struct lwp *l)
{
	int error = 0;
	mutex_enter(&sysmon_power_event_queue_mtx);
	// One daemon at a time: reading an event consumes it, so two readers would each see only part
	// of the stream.
	if (sysmon_power_daemon != nullptr) {
		error = EBUSY;
	} else {
		sysmon_power_daemon = l;
		ring_empty();
	}
	mutex_exit(&sysmon_power_event_queue_mtx);
	return error;
}

int
sysmonclose_power(dev_t, int, int, struct lwp *)
{
	mutex_enter(&sysmon_power_event_queue_mtx);
	// Taken before ring_empty clears it, so that the warning can be printed after the lock is
	// dropped.
	int count = sysmon_power_event_queue_count;
	sysmon_power_daemon = nullptr;
	ring_empty();
	mutex_exit(&sysmon_power_event_queue_mtx);
	if (count != 0)
		printf("WARNING: %d power event%s lost by exiting daemon\n", count,
		    count > 1 ? "s" : "");
	return 0;
}

int
sysmonread_power(dev_t, struct uio *uio, int flags)
{
	// A read transfers exactly one 32-byte record; a larger buffer is refused as well, not filled
	// with several events.
	if (uio->uio_resid != (int)sizeof(struct power_event))
		return EINVAL;
	mutex_enter(&sysmon_power_event_queue_mtx);
	// Tested again after every wakeup, because the broadcast wakes all waiting readers and another
	// may have taken the event first.
	while (sysmon_power_event_queue_count == 0) {
		if (flags & IO_NDELAY) {
			mutex_exit(&sysmon_power_event_queue_mtx);
			return EWOULDBLOCK;
		}
		cv_wait(&sysmon_power_event_queue_cv, &sysmon_power_event_queue_mtx);
	}
	struct power_event pev = sysmon_power_event_queue[sysmon_power_event_queue_tail];
	sysmon_power_event_queue_tail = (sysmon_power_event_queue_tail + 1) % POWER_QUEUE;
	sysmon_power_event_queue_count--;
	int error = uiomove(&pev, sizeof(pev), uio);
	mutex_exit(&sysmon_power_event_queue_mtx);
	return error;
}

int
sysmonpoll_power(dev_t, int events, struct lwp *l)
{
	int revents = events & (POLLOUT | POLLWRNORM);
	if (events & (POLLIN | POLLRDNORM)) {
		// The test and selrecord share one hold of the lock. An event queued later raises the
		// count under the same lock and notifies afterwards, so it finds this poller recorded.
		mutex_enter(&sysmon_power_event_queue_mtx);
		if (sysmon_power_event_queue_count > 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(l, &sysmon_power_event_queue_selinfo);
		mutex_exit(&sysmon_power_event_queue_mtx);
	}
	return revents;
}

int
sysmonkqfilter_power(dev_t, struct knote *kn)
{
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &sysmon_power_read_filtops;
		mutex_enter(&sysmon_power_event_queue_mtx);
		SLIST_INSERT_HEAD(&sysmon_power_event_queue_selinfo.sel_klist, kn, kn_selnext);
		mutex_exit(&sysmon_power_event_queue_mtx);
		return 0;
	case EVFILT_WRITE:
		kn->kn_fop = &sysmon_power_write_filtops;
		return 0;
	default:
		return EINVAL;
	}
}

int
sysmonioctl_power(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	switch (cmd) {
	case POWER_IOC_GETTYPE:
	case POWER_IOC_GETTYPE_SHORT:
		mutex_enter(&sysmon_power_event_queue_mtx);
		// The length comes from the request code: 32 bytes, the whole buffer, for the normal form
		// and the first 4 for the short one.
		memcpy(data, sysmon_power_type, IOCPARM_LEN(cmd));
		mutex_exit(&sysmon_power_event_queue_mtx);
		return 0;
	case POWER_IOC_NEXTDICT: {
		mutex_enter(&sysmon_power_event_queue_mtx);
		// The oldest dictionary. Reading the ring does not advance this list, nor the reverse, so
		// a daemon makes one read and one request for each event. ENOTSUP below also means that
		// nothing is waiting.
		struct power_event_dictionary *ped = pev_dict_list.first;
		int error = 0;
		if (ped == nullptr || ped->ped_dict == nullptr)
			error = ENOTSUP;
		else if ((ped->flags & SYSMON_POWER_DICTIONARY_QUEUED) == 0)
			error = EINVAL;
		else if (ped->flags & SYSMON_POWER_DICTIONARY_BUSY)
			error = EBUSY;
		if (error != 0) {
			mutex_exit(&sysmon_power_event_queue_mtx);
			return error;
		}
		ped->flags |= SYSMON_POWER_DICTIONARY_BUSY;
		// Dropped for the copy to user memory, which may sleep. Meanwhile BUSY keeps the record at
		// the front of the list, and new events may still be appended behind it.
		mutex_exit(&sysmon_power_event_queue_mtx);
		error = prop_dictionary_copyout_ioctl((struct prop_xml_ref *)data, cmd, ped->ped_dict);
		mutex_enter(&sysmon_power_event_queue_mtx);
		ped->flags &= ~(SYSMON_POWER_DICTIONARY_BUSY | SYSMON_POWER_DICTIONARY_QUEUED);
		// ped_next is read only now, with the lock held again, since an event queued during the
		// copy may have just set it.
		pev_dict_list.first = ped->ped_next;
		if (pev_dict_list.first == nullptr)
			pev_dict_list.last = &pev_dict_list.first;
		mutex_exit(&sysmon_power_event_queue_mtx);
		// Unlinked, so no one else can reach the record. It is given up even when the copy failed,
		// and the daemon gets that error.
		prop_object_release(ped->ped_dict);
		free(ped, M_TEMP);
		return error;
	}
	default:
		return ENOTTY;
	}
}
