// Environmental sensors over a test-only sensor driver: registration and
// the global sensor numbers, the dictionaries a program reads (checked by
// plistlib) and sets, the older fixed records, and the events that limits
// and discrete states raise, down to the low-power declaration.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/malloc.h"
#include "sys/reboot.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_dev.h"
#include "dev/sysmon/sysmon_envsys.h"
#include "dev/sysmon/sysmon_power.h"
#include "dev/sysmon/sysmon_taskq.h"
#include "tests/dev/sysmon/envsys_plist.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// Drives the sensor code through its driver calls and its ioctls, with a driver that lives in test
// memory and whose readings the tests write directly. A test boots the kernel pieces, lets make()
// attach and register a device, then sends settings as XML through user memory with setdict() and
// reads the result back with getdict() into dict_text, where plist_check() or a string search
// judges it. After changing a reading it calls check(), which runs one watch's worker on the spot,
// and looks for the outcome in the captured console or in the power device's queue. A halt ends in
// the cpu_reboot() below, which jumps back to the test, so such a test must have filled reboot_jb
// first.
int reboot_calls, reboot_howto;
// Five pointers is the buffer size __builtin_setjmp() asks for.
void *reboot_jb[5];

} // namespace

// The default action of low power halts: here it counts and comes back
// to the test, which touches nothing of sysmon's afterwards.
void
cpu_reboot(int howto, char *)
{
	// Both values are stored before the jump, since control does not come back here.
	reboot_calls++;
	reboot_howto = howto;
	// The second argument of __builtin_longjmp() must be 1. The test's __builtin_setjmp() then
	// yields 1 instead of 0, so the guarded block is not entered again.
	__builtin_longjmp(reboot_jb, 1);
}

namespace {

// The power device used further down has the same major, 101; the minor picks which part of sysmon
// answers.
dev_t
ENVSYS()
{
	return makedev(101, SYSMON_MINOR_ENVSYS);
}

// A driver of up to eight sensors whose values the test sets.
struct tdev {
	// The sensors sit inside the device itself and watches point at them, as event_of() relies on,
	// so a tdev has to stay in place while it is registered.
	struct sysmon_envsys *sme;
	// make() does not check its count against this size, so a caller may pass at most eight
	// sensors.
	envsys_data_t s[8];
	int refreshes;
};

// Counts and changes nothing, so the reading a test stored is the one sysmon sees after a refresh.
// The way back to the tdev is the cookie that make() set.
void
t_refresh(struct sysmon_envsys *sme, envsys_data_t *)
{
	((struct tdev *)sme->sme_cookie)->refreshes++;
}

// One row per sensor for make(). Fields without a column here, such as ed_max or ed_rpm, are set
// by the test between attaching and registering.
struct tsensor {
	uint32_t units;
	const char *desc;
	uint32_t flags;
	int32_t cur;
};

// The property library and the task queue come up ahead of the sensors: registration builds
// dictionaries, and watches a driver asks for are added by the task queue.
void
boot()
{
	proc_boot(false);
	prop_kern_init();
	sysmon_task_queue_preinit();
	sysmon_envsys_init();
	sysmon_power_init();
}

// Creates and attaches; registers unless told not to. The check far in
// the future keeps the callouts out of the test's way.
int
make(struct tdev *t, const char *name, const struct tsensor *ts, int n, int32_t cls = 0,
    bool reg = true)
{
	// Clearing the whole tdev also resets the refresh count. On an error t->sme still points to
	// the created device, which the caller then destroys itself.
	memset(t, 0, sizeof(*t));
	t->sme = sysmon_envsys_create();
	t->sme->sme_name = name;
	t->sme->sme_cookie = t;
	t->sme->sme_refresh = t_refresh;
	t->sme->sme_class = cls;
	t->sme->sme_refresh_timeout = 3600;
	for (int i = 0; i < n; i++) {
		t->s[i].ed_units = ts[i].units;
		t->s[i].ed_flags = ts[i].flags;
		t->s[i].ed_cur = ts[i].cur;
		// Registration needs a known state to build a sensor's dictionary; a state of 0 would
		// leave the sensor out of the array.
		t->s[i].ed_state = ENVSYS_SVALID;
		strlcpy(t->s[i].ed_desc, ts[i].desc, sizeof(t->s[i].ed_desc));
		// The first refused sensor ends the loop; those before it stay attached.
		int error = sysmon_envsys_sensor_attach(t->sme, &t->s[i]);
		if (error != 0)
			return error;
	}
	// With a count of 0 nothing is attached, and registration itself then answers ENOTSUP.
	return reg ? sysmon_envsys_register(t->sme) : 0;
}

// Descriptions must differ within one device, so each row has its own. Tests take the first n
// rows.
const struct tsensor temps[] = {
	{ENVSYS_STEMP, "t0", 0, 40}, {ENVSYS_STEMP, "t1", 0, 41}, {ENVSYS_STEMP, "t2", 0, 42},
	{ENVSYS_STEMP, "t3", 0, 43},
};

// User memory: the text in at UBASE, copy-outs from the fifth page on.
constexpr vaddr_t OUT_VA = UBASE + 4 * PAGE_SIZE;

// Each address is translated on its own, so text that crosses a page does not depend on the pages
// lying side by side in kernel space.
void
uwrite(vaddr_t u, const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++)
		*(char *)ukva(u + i) = s[i];
}

void
uread(vaddr_t u, char *s, size_t n)
{
	for (size_t i = 0; i < n; i++)
		s[i] = *(char *)ukva(u + i);
}

// Hands out the same window each time, so a copy-out overwrites the one before it and must be read
// with uread() first. The four-page limit equals the size of dict_text.
int
out_map(vsize_t size, vaddr_t *uva)
{
	if (size > 4 * PAGE_SIZE)
		return ENOMEM;
	*uva = OUT_VA;
	return 0;
}

// There is nothing to give back, as the window is fixed, and the tests read it after the ioctl has
// returned.
void
out_unmap(vaddr_t, vsize_t)
{
}

// Places the text at UBASE and passes its length without the terminating zero. The text has to
// stay under four pages, because the copy-out window begins right behind them. The defaults suit
// an ordinary set; other callers pass the remove command or a read-only flag.
int
setdict(const char *xml, u_long cmd = ENVSYS_IOC_SETDICT, int flag = FREAD | FWRITE)
{
	size_t n = strlen(xml);
	uwrite(UBASE, xml, n);
	struct prop_xml_ref ref = {(uint32_t)UBASE, (uint32_t)n};
	return sysmonioctl(ENVSYS(), cmd, &ref, flag, curlwp);
}

// One sensor's settings for one device, as a program writes them.
int
set_sensor(const char *dev, const char *body)
{
	// snprintf() cuts a longer text off, which would lose the closing tags and make the plist
	// malformed, so bodies must stay well below this size.
	char xml[2048];
	// A set dictionary maps a device name to an array; here that array holds a single dictionary
	// made of the body.
	snprintf(xml, sizeof(xml),
	    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
	    "<key>%s</key><array><dict>%s</dict></array>\n</dict>\n</plist>\n", dev, body);
	return setdict(xml);
}

// The whole dictionary as a program gets it.
char dict_text[4 * PAGE_SIZE];

int
getdict()
{
	// The hooks are global, so they are set before each read instead of relying on an earlier
	// test.
	prop_copyout_vmops.pcv_map = out_map;
	prop_copyout_vmops.pcv_unmap = out_unmap;
	struct prop_xml_ref ref = {0, 0};
	int error = sysmonioctl(ENVSYS(), ENVSYS_IOC_GETDICT, &ref, FREAD, curlwp);
	if (error != 0)
		return error;
	// The address proves that out_map() supplied the memory, and the length is checked before
	// uread() copies into the fixed buffer.
	if (ref.pxr_text != OUT_VA || ref.pxr_length > sizeof(dict_text))
		return EFAULT;
	uread(OUT_VA, dict_text, ref.pxr_length);
	// With a zero in the last byte, string functions stop inside the buffer even when the text
	// fills it.
	dict_text[sizeof(dict_text) - 1] = '\0';
	return 0;
}

// Judges whatever dict_text holds, so getdict() has to have succeeded just before. The request
// lives on this stack frame and goes over as an integer; the hook is done with it when the call
// returns.
int64_t
plist_check(const char *expect)
{
	struct envsys_plist_req req = {dict_text, expect};
	return hw_test_hook("envsys_plist_check", (int64_t)(uintptr_t)&req);
}

// Finds a watch by the address of the sensor's data and by its kind, since one sensor may have
// several watches. Returns null when there is none, which tests also use to show that a watch is
// gone.
struct envsys_event *
event_of(struct tdev *t, int sensor, int kind)
{
	struct envsys_event *see;
	LIST_FOREACH(see, &t->sme->sme_events, see_list)
		if (see->see_edata == &t->s[sensor] && see->see_type == kind)
			return see;
	return nullptr;
}

// One check of one watch, as the workqueue would run it.
void
check(struct tdev *t, int sensor, int kind)
{
	struct envsys_event *see = event_of(t, sensor, kind);
	// Stops the test here if the watch is missing, before the pointer is used below.
	KT_ASSERT(see != nullptr);
	// Asks for a refresh before the value is judged. As t_refresh() alters nothing, the ed_cur and
	// ed_state stored by the test reach the worker as they are.
	t->s[sensor].ed_flags |= ENVSYS_FNEED_REFRESH;
	// Called directly on the test's thread, so the new state and the message are there on return,
	// without waiting for the workqueue.
	sme_events_worker(&see->see_wk, t->sme);
}

// The event and sensor names of the power daemon's next dictionary.
bool
next_power_event(char *event, char *sensor, size_t n)
{
	prop_copyout_vmops.pcv_map = out_map;
	prop_copyout_vmops.pcv_unmap = out_unmap;
	struct prop_xml_ref ref = {0, 0};
	// The ioctl fails once the queue is empty, which is how a loop over this function ends.
	if (sysmonioctl(makedev(101, SYSMON_MINOR_POWER), POWER_IOC_NEXTDICT, &ref, FREAD,
	    curlwp) != 0)
		return false;
	uread(OUT_VA, dict_text, ref.pxr_length);
	prop_dictionary_t d = prop_dictionary_internalize(dict_text);
	const char *e = "", *s = "", *type = "";
	// All three keys must be present and the type must be "envsys". The low-power event passes
	// with a sensor name that is present but empty.
	bool ok = d != nullptr && prop_dictionary_get_cstring_nocopy(d, "powerd-event-name", &e) &&
	    prop_dictionary_get_cstring_nocopy(d, "sensor-name", &s) &&
	    prop_dictionary_get_cstring_nocopy(d, "power-type", &type) && strcmp(type, "envsys") == 0;
	// The nocopy getters return pointers into the dictionary, so both names are copied out before
	// it is released.
	strlcpy(event, e, n);
	strlcpy(sensor, s, n);
	if (d != nullptr)
		prop_object_release(d);
	return ok;
}

} // namespace

// A device's first number is the count of sensors registered ahead of it, so numbers stay dense
// and shift when a device leaves.
KTEST(sysmon_envsys, registration_refusals_and_global_sensor_numbers)
{
	boot();
	struct tdev a, b, c, d, e, dup, none, norefresh;
	KT_ASSERT_EQ(make(&a, "tdev0", temps, 2), 0);
	KT_ASSERT_EQ(make(&b, "tdev1", temps, 3), 0);
	KT_ASSERT_EQ(make(&c, "tdev2", temps, 4), 0);
	// Sizes 2, 3 and 4 give first numbers 0, 0 + 2 = 2 and 2 + 3 = 5.
	KT_EXPECT_EQ(a.sme->sme_first_sensor, 0u);
	KT_EXPECT_EQ(b.sme->sme_first_sensor, 2u);
	KT_EXPECT_EQ(c.sme->sme_first_sensor, 5u);
	KT_EXPECT_EQ(a.sme->sme_refresh_timeout, 3600u);

	// A name already registered is refused. The refused device still belongs to the caller, who
	// destroys it.
	KT_EXPECT_EQ(make(&dup, "tdev1", temps, 1), EEXIST);
	sysmon_envsys_destroy(dup.sme);
	KT_EXPECT_EQ(make(&none, "tdev9", temps, 0), ENOTSUP);
	sysmon_envsys_destroy(none.sme);
	// Attached but not registered, so that the refresh routine can be taken away first.
	KT_ASSERT_EQ(make(&norefresh, "tdev8", temps, 1, 0, false), 0);
	norefresh.sme->sme_refresh = nullptr;
	KT_EXPECT_EQ(sysmon_envsys_register(norefresh.sme), EINVAL);
	// Flag 0x2: sysmon never asks, so no refresh routine is needed.
	norefresh.sme->sme_flags |= SME_DISABLE_REFRESH;
	KT_EXPECT_EQ(sysmon_envsys_register(norefresh.sme), 0);
	// The sum is 2 + 3 + 4 = 9: the refused registrations above used up no numbers.
	KT_EXPECT_EQ(norefresh.sme->sme_first_sensor, 9u);
	sysmon_envsys_unregister(norefresh.sme);

	// The third device moves down when the second leaves.
	sysmon_envsys_unregister(b.sme);
	// The second device's three sensors are gone, so 5 becomes 2. The first device was numbered
	// ahead of it and keeps 0.
	KT_EXPECT_EQ(c.sme->sme_first_sensor, 2u);
	KT_EXPECT_EQ(a.sme->sme_first_sensor, 0u);
	KT_ASSERT_EQ(make(&d, "tdev3", temps, 1), 0);
	// A newcomer goes to the end: 2 + 4 = 6.
	KT_EXPECT_EQ(d.sme->sme_first_sensor, 6u);

	// A default interval for a driver that set none.
	KT_ASSERT_EQ(make(&e, "tdev4", temps, 1, 0, false), 0);
	// make() has set 3600, so it is cleared before registration to bring out the default.
	e.sme->sme_refresh_timeout = 0;
	KT_ASSERT_EQ(sysmon_envsys_register(e.sme), 0);
	KT_EXPECT_EQ(e.sme->sme_refresh_timeout, 30u);
	// A successful find is paired with a release; the failed one below has nothing to release.
	KT_EXPECT(sysmon_envsys_find("tdev2") == c.sme);
	sysmon_envsys_release(c.sme, false);
	KT_EXPECT(sysmon_envsys_find("tdev1") == nullptr);
}

// Each case uses its own slot of the sensor array, so a refused slot stays unused while later ones
// can still attach.
KTEST(sysmon_envsys, attachment_refuses_bad_sensors)
{
	boot();
	struct tdev t;
	// The second case has other units than the first but the same description, and is refused:
	// uniqueness goes by description alone.
	static const struct {
		uint32_t units;
		const char *desc;
		int error;
	} cases[] = {
		{ENVSYS_STEMP, "cpu", 0},
		{ENVSYS_SFANRPM, "cpu", EEXIST},
		{ENVSYS_SFANRPM, "", EINVAL},
		{14, "odd", EINVAL},
		{ENVSYS_BATTERY_CHARGE, "charge", 0},
	};
	KT_ASSERT_EQ(make(&t, "tdev0", temps, 0, 0, false), 0);
	for (size_t i = 0; i < __arraycount(cases); i++) {
		t.s[i].ed_units = cases[i].units;
		strlcpy(t.s[i].ed_desc, cases[i].desc, sizeof(t.s[i].ed_desc));
		KT_EXPECT_EQ(sysmon_envsys_sensor_attach(t.sme, &t.s[i]), cases[i].error);
	}
	KT_EXPECT_EQ(t.sme->sme_sensor_count, 2u);
	// Slot 4 gets index 1, because the index counts attached sensors (the first case was 0) and
	// not slots in the driver's array.
	KT_EXPECT_EQ(t.s[4].ed_index, 1u);
	KT_EXPECT_EQ(sysmon_envsys_sensor_detach(t.sme, &t.s[0]), 0);
	// Detaching a sensor a second time is an error and leaves the count at 1.
	KT_EXPECT_EQ(sysmon_envsys_sensor_detach(t.sme, &t.s[0]), EINVAL);
	KT_EXPECT_EQ(t.sme->sme_sensor_count, 1u);
	// The device was not registered, so it is destroyed directly instead of being unregistered.
	sysmon_envsys_destroy(t.sme);
}

// Five kinds of sensor show which keys depend on units and flags. The lamp's percent flag has no
// effect, an indicator having no percentage, and the battery capacity 99 matches no level and
// reads "UNKNOWN".
KTEST(sysmon_envsys, the_dictionary_a_program_reads_holds_each_sensor_as_plistlib_sees_it)
{
	boot();
	struct tdev t;
	const struct tsensor ts[] = {
		{ENVSYS_SVOLTS_DC, "vcore", ENVSYS_FCHANGERFACT, 1200},
		{ENVSYS_SFANRPM, "fan", ENVSYS_FVALID_MAX, 3000},
		{ENVSYS_DRIVE, "disk", 0, ENVSYS_DRIVE_ONLINE},
		{ENVSYS_INDICATOR, "lamp", ENVSYS_FPERCENT, 1},
		{ENVSYS_BATTERY_CAPACITY, "cap", 0, 99},
	};
	KT_ASSERT_EQ(make(&t, "tdev0", ts, 5, SME_CLASS_BATTERY, false), 0);
	// These fields are set before registration, which builds the sensor's dictionary from them.
	// The invalid fan still shows its stored 3000 in the dictionary.
	t.s[1].ed_rpm = 2500;
	t.s[1].ed_max = 4000;
	t.s[1].ed_state = ENVSYS_SINVALID;
	KT_ASSERT_EQ(sysmon_envsys_register(t.sme), 0);
	KT_ASSERT_EQ(getdict(), 0);
	// Reading the dictionary asks the driver about its sensors, so the count is at least one for
	// each of the five.
	KT_EXPECT(t.refreshes >= 5);
	KT_EXPECT_EQ(plist_check(R"({"tdev0": [
	    {"index": "sensor0", "description": "vcore", "type": "Voltage DC", "state": "valid",
	     "cur-value": 1200, "allow-rfact": true, "rfact": 0, "monitoring-supported": true},
	    {"index": "sensor1", "type": "Fan", "state": "invalid", "cur-value": 3000,
	     "rpms": 2500, "max-value": 4000, "allow-rfact": null},
	    {"type": "Drive", "drive-state": "online", "monitoring-supported": false},
	    {"type": "Indicator", "cur-value": 1, "want-percentage": null},
	    {"battery-capacity": "UNKNOWN"},
	    {"device-properties": {"refresh-timeout": 3600, "device-class": "battery"}}]})"), 0);

	// Older records: a number beyond every device is no error.
	struct envsys_tre_data tred = {};
	// With one device the global number equals the slot. Number 1 is the invalid fan: its old
	// record carries just the basic flag and a reading of 0, not the stored 3000.
	tred.sensor = 1;
	KT_EXPECT_EQ(sysmonioctl(ENVSYS(), ENVSYS_IOC_SENSORDATA, &tred, FREAD, curlwp), 0);
	KT_EXPECT_EQ(tred.validflags, ENVSYS_FVALID);
	KT_EXPECT_EQ(tred.cur, 0);
	tred.sensor = 3;
	KT_EXPECT_EQ(sysmonioctl(ENVSYS(), ENVSYS_IOC_SENSORDATA, &tred, FREAD, curlwp), 0);
	KT_EXPECT_EQ(tred.units, ENVSYS_INDICATOR);
	tred.sensor = 77;
	// Filled with ones beforehand, so that the 0 checked below must have been written by the call.
	tred.validflags = 0xff;
	KT_EXPECT_EQ(sysmonioctl(ENVSYS(), ENVSYS_IOC_SENSORDATA, &tred, FREAD, curlwp), 0);
	KT_EXPECT_EQ(tred.validflags, 0u);
	struct envsys_basic_info binfo = {};
	binfo.sensor = 2;
	KT_EXPECT_EQ(sysmonioctl(ENVSYS(), ENVSYS_IOC_SENSORINFO, &binfo, FREAD, curlwp), 0);
	KT_EXPECT_STREQ(binfo.desc, "disk");
	KT_EXPECT_EQ(binfo.validflags, ENVSYS_FVALID);
	// A command the sensor device does not know ends in ENOTTY.
	KT_EXPECT_EQ(sysmonioctl(ENVSYS(), 0xC0084503, &binfo, FREAD, curlwp), ENOTTY);
}

// A sensor whose dictionary could not be built at registration (a state
// outside the table) is left out of the array: the others keep their own
// dictionaries when the array is read, also once that sensor has a state.
KTEST(sysmon_envsys, a_sensor_left_out_at_registration_leaves_the_others_their_dictionaries)
{
	boot();
	struct tdev t;
	KT_ASSERT_EQ(make(&t, "tdev0", temps, 3, 0, false), 0);
	// 0 is no entry of the state table, so registration succeeds but builds no dictionary for this
	// sensor.
	t.s[0].ed_state = 0;
	KT_ASSERT_EQ(sysmon_envsys_register(t.sme), 0);
	t.s[0].ed_state = ENVSYS_SVALID;
	KT_ASSERT_EQ(getdict(), 0);
	// The array's first element is now sensor1, so a position in the array is not a sensor's
	// index; the "index" string is what identifies it.
	KT_EXPECT_EQ(plist_check(R"({"tdev0": [
	    {"index": "sensor1", "description": "t1", "cur-value": 41},
	    {"index": "sensor2", "description": "t2", "cur-value": 42},
	    {"index": null, "state": null, "cur-value": null,
	     "device-properties": {"refresh-timeout": 3600, "device-class": "other"}}]})"), 0);
	// The left-out sensor cannot be set either, even though its state is valid by now: it has no
	// dictionary to change.
	KT_EXPECT_EQ(set_sensor("tdev0",
	    "<key>index</key><string>sensor0</string><key>critical-max</key><integer>1</integer>"),
	    EINVAL);
	sysmon_envsys_unregister(t.sme);
}

KTEST(sysmon_envsys, settings_from_a_program_and_their_refusals)
{
	boot();
	struct tdev t;
	const struct tsensor ts[] = {
		{ENVSYS_STEMP, "cpu", 0, 40}, {ENVSYS_STEMP, "board", 0, 30},
		{ENVSYS_SVOLTS_DC, "vcore", ENVSYS_FCHANGERFACT, 1200},
		{ENVSYS_STEMP, "fixed", ENVSYS_FMONNOTSUPP, 30},
	};
	KT_ASSERT_EQ(make(&t, "tdev0", ts, 4), 0);
	// The rows run in order on one device and build on each other. Sensor 0 may not take the name
	// "board" while sensor 1 has it, but may become "core". The factor is refused on sensor 0 and
	// accepted on sensor 2, which alone carries the flag for it. An index with no setting beside
	// it is an error as well.
	static const struct {
		const char *dev, *body;
		int error;
	} cases[] = {
		{"tdev0", "<key>index</key><string>sensor0</string><key>rfact</key><integer>5</integer>", ENOTSUP},
		{"tdev0", "<key>index</key><string>sensor0</string><key>description</key><string>board</string>", EEXIST},
		{"tdev0", "<key>index</key><string>sensor0</string><key>description</key><string>core</string>", 0},
		{"tdev0", "<key>index</key><string>sensor2</string><key>rfact</key><integer>7</integer>", 0},
		{"tdev0", "<key>index</key><string>sensor9</string><key>critical-max</key><integer>1</integer>", EINVAL},
		{"tdev0", "<key>index</key><string>sensor0</string>", EINVAL},
		{"tdev0", "<key>index</key><string>sensor3</string><key>critical-max</key><integer>1</integer>", ENOTSUP},
		{"nodev", "<key>index</key><string>sensor0</string><key>critical-max</key><integer>1</integer>", EINVAL},
		{"tdev0", "<key>device-properties</key><dict><key>refresh-timeout</key><integer>0</integer></dict>", EINVAL},
		// Ticks of this many seconds do not fit a callout.
		{"tdev0", "<key>device-properties</key><dict><key>refresh-timeout</key><integer>30000000</integer></dict>", EINVAL},
		{"tdev0", "<key>device-properties</key><dict><key>refresh-timeout</key><integer>-1</integer></dict>", EINVAL},
		{"tdev0", "<key>device-properties</key><dict><key>refresh-timeout</key><integer>60</integer></dict>", 0},
		{"tdev0", "<key>device-properties</key><string>60</string>", EINVAL},
		{"tdev0", "<key>index</key><string>sensor1</string><key>critical-max</key><integer>80</integer>", 0},
		{"tdev0", "<key>index</key><string>sensor1</string><key>critical-max</key><integer>80</integer>", 0},
	};
	for (size_t i = 0; i < __arraycount(cases); i++) {
		int error = set_sensor(cases[i].dev, cases[i].body);
		KT_EXPECT_EQ(error, cases[i].error);
		// All rows share one expectation line, so the row number is printed to tell which one
		// failed.
		if (error != cases[i].error)
			printf("case %d\n", (int)i);
	}
	// Of the five interval rows only 60 was accepted, and the refused ones left no trace.
	KT_EXPECT_EQ(t.sme->sme_refresh_timeout, 60u);
	KT_EXPECT_EQ(t.s[2].ed_rfact, 7);
	// Slot 0 of the limits is the critical maximum.
	KT_EXPECT_EQ(t.s[1].ed_limits[0], 80);
	KT_EXPECT_EQ(t.s[1].ed_userprops, (uint32_t)PROP_CRITMAX);
	// The second 80 found the same limit: one watch, nothing changed.
	int watches = 0;
	struct envsys_event *see;
	LIST_FOREACH(see, &t.sme->sme_events, see_list)
		watches++;
	KT_EXPECT_EQ(watches, 1);
	// The first watch set up the device's callout.
	KT_EXPECT(t.sme->sme_flags & SME_CALLOUT_INITIALIZED);

	// An index alone is refused also on a sensor that already has user settings.
	KT_EXPECT_EQ(set_sensor("tdev0", "<key>index</key><string>sensor1</string>"), EINVAL);
	// The value under a device's name must be an array, so a string is refused.
	KT_EXPECT_EQ(setdict("<plist version=\"1.0\"><dict><key>tdev0</key><string>x</string></dict></plist>"),
	    EINVAL);
	// Setting needs a descriptor open for writing; with FREAD alone the answer is EPERM.
	KT_EXPECT_EQ(setdict("<plist version=\"1.0\"><dict/></plist>", ENVSYS_IOC_SETDICT, FREAD), EPERM);
	KT_ASSERT_EQ(getdict(), 0);
	KT_EXPECT_EQ(plist_check(R"({"tdev0": [
	    {"description": "core", "critical-max": null},
	    {"description": "board", "critical-max": 80},
	    {"rfact": 7}, {"monitoring-supported": false},
	    {"device-properties": {"refresh-timeout": 60, "device-class": "other"}}]})"), 0);

	// Removing user settings puts the driver's back.
	KT_EXPECT_EQ(setdict("<plist version=\"1.0\"><dict><key>envsys-remove-props</key><false/></dict></plist>",
	    ENVSYS_IOC_REMOVEPROPS), EINVAL);
	// The value must be true; false is refused above and changes nothing. True drops the limit
	// together with its watch, puts the factor back to 0 and brings the name "cpu" back.
	KT_EXPECT_EQ(setdict("<plist version=\"1.0\"><dict><key>envsys-remove-props</key><true/></dict></plist>",
	    ENVSYS_IOC_REMOVEPROPS), 0);
	KT_EXPECT_EQ(t.s[1].ed_userprops & PROP_LIMIT_BITS, 0u);
	KT_EXPECT(event_of(&t, 1, PENVSYS_EVENT_LIMITS) == nullptr);
	KT_EXPECT_EQ(t.s[2].ed_rfact, 0);
	// The interval goes to the default of 30, not to the 3600 that make() set before registration.
	KT_EXPECT_EQ(t.sme->sme_refresh_timeout, 30u);
	KT_ASSERT_EQ(getdict(), 0);
	KT_EXPECT_EQ(plist_check(R"({"tdev0": [
	    {"description": "cpu"}, {"critical-max": null}, {"rfact": 0}, {},
	    {"device-properties": {"refresh-timeout": 30, "device-class": "other"}}]})"), 0);
	sysmon_envsys_unregister(t.sme);
	KT_ASSERT_EQ(getdict(), 0);
	KT_EXPECT_EQ(plist_check("{}"), 0);
	// The text itself is searched too, so no remnant of the device's name can slip by.
	KT_EXPECT(strstr(dict_text, "tdev0") == nullptr);
}

// The limits are 10 and 20 below, 70 and 80 above. One call sets all four, and one limits watch
// covers them.
KTEST(sysmon_envsys, limits_give_the_state_and_each_change_one_event)
{
	boot();
	ktest_console_capture();
	struct tdev t;
	KT_ASSERT_EQ(make(&t, "tdev0", temps, 1), 0);
	KT_ASSERT_EQ(set_sensor("tdev0",
	    "<key>index</key><string>sensor0</string>"
	    "<key>critical-max</key><integer>80</integer><key>warning-max</key><integer>70</integer>"
	    "<key>warning-min</key><integer>20</integer><key>critical-min</key><integer>10</integer>"), 0);
	// Each step starts from the state the previous one left. 75 passes 70 and warns; 76 is in the
	// same band and stays silent; 81 passes 80. From there 15 goes straight to the lower warning
	// with no normal event in between. The first 40 is silent because the sensor was valid from
	// the start.
	static const struct {
		int32_t cur;
		uint32_t state;
		const char *said;	// nullptr: nothing new
	} steps[] = {
		{40, ENVSYS_SVALID, nullptr},
		{75, ENVSYS_SWARNOVER, "tdev0: warning over limit on 't0'\n"},
		{76, ENVSYS_SWARNOVER, nullptr},
		{81, ENVSYS_SCRITOVER, "tdev0: critical over limit on 't0'\n"},
		{15, ENVSYS_SWARNUNDER, "tdev0: warning under limit on 't0'\n"},
		// Below both minimums is the critical one.
		{5, ENVSYS_SCRITUNDER, "tdev0: critical under limit on 't0'\n"},
		{50, ENVSYS_SVALID, "tdev0: normal state on 't0'\n"},
	};
	for (const auto &s : steps) {
		// Remembering the length lets the comparison see just what this step printed.
		size_t before = strlen(ktest_console_captured());
		t.s[0].ed_cur = s.cur;
		check(&t, 0, PENVSYS_EVENT_LIMITS);
		KT_EXPECT_EQ(t.s[0].ed_state, s.state);
		KT_EXPECT_STREQ(ktest_console_captured() + before, s.said ? s.said : "");
	}
	// A state the driver reports itself stands.
	t.s[0].ed_userprops |= PROP_DRIVER_LIMITS;
	t.s[0].ed_state = ENVSYS_SCRITOVER;
	t.s[0].ed_cur = 0;
	check(&t, 0, PENVSYS_EVENT_LIMITS);
	KT_EXPECT_EQ(t.s[0].ed_state, ENVSYS_SCRITOVER);
	KT_EXPECT_EQ(sme_event_unregister(t.sme, "t0", PENVSYS_EVENT_LIMITS), 0);
	// The watch is already gone, so a second removal is an error. The device's last watch also
	// took the callout with it.
	KT_EXPECT_EQ(sme_event_unregister(t.sme, "t0", PENVSYS_EVENT_LIMITS), EINVAL);
	KT_EXPECT((t.sme->sme_flags & SME_CALLOUT_INITIALIZED) == 0);
}

// A capacity limit is judged against the sensor's maximum, so the two sensors here differ in
// having one.
KTEST(sysmon_envsys, a_percentage_sensor_without_a_maximum_stays_valid)
{
	boot();
	ktest_console_capture();
	struct tdev t;
	const struct tsensor ts[] = {{ENVSYS_SWATTHOUR, "charge", ENVSYS_FPERCENT, 5},
		{ENVSYS_SWATTHOUR, "full", ENVSYS_FPERCENT, 5}};
	KT_ASSERT_EQ(make(&t, "tdev0", ts, 2, 0, false), 0);
	t.s[1].ed_max = 100;
	KT_ASSERT_EQ(sysmon_envsys_register(t.sme), 0);
	// Without a maximum the capacity limits are dropped.
	KT_EXPECT_EQ(set_sensor("tdev0", "<key>index</key><string>sensor0</string>"
	    "<key>critical-capacity</key><integer>10</integer>"), 0);
	// The call reports success although the limit was dropped; the empty property bits show it.
	// The watch exists all the same, as check() asserts.
	KT_EXPECT_EQ(t.s[0].ed_userprops, 0u);
	check(&t, 0, PENVSYS_EVENT_CAPACITY);
	KT_EXPECT_EQ(t.s[0].ed_state, ENVSYS_SVALID);
	KT_EXPECT_EQ(set_sensor("tdev0", "<key>index</key><string>sensor1</string>"
	    "<key>critical-capacity</key><integer>10</integer>"), 0);
	KT_EXPECT_EQ(t.s[1].ed_userprops, (uint32_t)PROP_BATTCAP);
	// 5 out of 100 lies below the limit of 10, so the state becomes critical under. That changes
	// ed_state but prints no line, as the capture at the end shows.
	check(&t, 1, PENVSYS_EVENT_CAPACITY);
	KT_EXPECT_EQ(t.s[1].ed_state, ENVSYS_SCRITUNDER);
	// Plain limits on a sensor with capacity limits are dropped.
	KT_EXPECT_EQ(set_sensor("tdev0", "<key>index</key><string>sensor1</string>"
	    "<key>critical-max</key><integer>90</integer>"), 0);
	// Here too the call returns 0 while the setting is discarded.
	KT_EXPECT_EQ(t.s[1].ed_userprops, (uint32_t)PROP_BATTCAP);
	// A capacity watch starts from no state, so its first check says normal.
	KT_EXPECT_STREQ(ktest_console_captured(), "tdev0: normal capacity on 'charge'\n");
}

KTEST(sysmon_envsys, a_drive_going_to_failed_and_back_and_a_critical_sensor)
{
	boot();
	ktest_console_capture();
	struct tdev t;
	// The flags ask sysmon to create the watches itself, with no settings from a program.
	const struct tsensor ts[] = {
		{ENVSYS_DRIVE, "disk", ENVSYS_FMONSTCHANGED, ENVSYS_DRIVE_ONLINE},
		{ENVSYS_STEMP, "hot", ENVSYS_FMONCRITICAL, 40},
	};
	KT_ASSERT_EQ(make(&t, "tdev0", ts, 2), 0);
	// The driver's watches are added by the task queue.
	sysmon_task_queue_fini();
	KT_ASSERT(event_of(&t, 0, PENVSYS_EVENT_STATE_CHANGED) != nullptr);
	KT_ASSERT(event_of(&t, 1, PENVSYS_EVENT_CRITICAL) != nullptr);
	KT_ASSERT_EQ(getdict(), 0);
	KT_EXPECT_EQ(plist_check(R"({"tdev0": [
	    {"monitoring-state-state-changed": true, "monitoring-state-critical": null},
	    {"monitoring-state-critical": true}, {}]})"), 0);
	// A watch starts with no remembered state, so the first check of an online disk already says
	// normal and the second is silent. The value 99 names no drive state and is passed over. The
	// critical sensor goes by the state the driver gives, yet speaks again when the value moves
	// from 90 to 95 within it.
	static const struct {
		int sensor, kind;
		int32_t cur;
		uint32_t state;
		const char *said;
	} steps[] = {
		{0, PENVSYS_EVENT_STATE_CHANGED, ENVSYS_DRIVE_ONLINE, ENVSYS_SVALID,
		    "tdev0: normal state on 'disk' (online)\n"},
		{0, PENVSYS_EVENT_STATE_CHANGED, ENVSYS_DRIVE_ONLINE, ENVSYS_SVALID, ""},
		{0, PENVSYS_EVENT_STATE_CHANGED, ENVSYS_DRIVE_FAIL, ENVSYS_SVALID,
		    "tdev0: state changed on 'disk' to 'failed'\n"},
		{0, PENVSYS_EVENT_STATE_CHANGED, ENVSYS_DRIVE_ONLINE, ENVSYS_SVALID,
		    "tdev0: normal state on 'disk' (online)\n"},
		{0, PENVSYS_EVENT_STATE_CHANGED, 99, ENVSYS_SVALID, ""},
		// An invalid sensor reports nothing.
		{0, PENVSYS_EVENT_STATE_CHANGED, ENVSYS_DRIVE_FAIL, ENVSYS_SINVALID, ""},
		{1, PENVSYS_EVENT_CRITICAL, 90, ENVSYS_SCRITICAL, "tdev0: critical limit on 'hot'\n"},
		{1, PENVSYS_EVENT_CRITICAL, 90, ENVSYS_SCRITICAL, ""},
		{1, PENVSYS_EVENT_CRITICAL, 95, ENVSYS_SCRITICAL, "tdev0: critical limit on 'hot'\n"},
		{1, PENVSYS_EVENT_CRITICAL, 40, ENVSYS_SVALID, "tdev0: normal state on 'hot'\n"},
	};
	for (const auto &s : steps) {
		size_t before = strlen(ktest_console_captured());
		t.s[s.sensor].ed_cur = s.cur;
		// The state is written afresh in each step, because an earlier check may have changed it.
		t.s[s.sensor].ed_state = s.state;
		check(&t, s.sensor, s.kind);
		KT_EXPECT_STREQ(ktest_console_captured() + before, s.said);
	}
	// Limits on an indicator are refused.
	struct tdev ind;
	const struct tsensor is[] = {{ENVSYS_INDICATOR, "lamp", 0, 0}};
	KT_ASSERT_EQ(make(&ind, "tdev1", is, 1), 0);
	// An indicator is just on or off, and a critical maximum on it is answered with ENOTSUP.
	KT_EXPECT_EQ(set_sensor("tdev1", "<key>index</key><string>sensor0</string>"
	    "<key>critical-max</key><integer>1</integer>"), ENOTSUP);
	sysmon_envsys_unregister(t.sme);
}

namespace {

// The filter for the maximum search: sensors it turns down are not refreshed either.
bool
is_temperature(const envsys_data_t *e)
{
	return e->ed_units == ENVSYS_STEMP;
}

// Stops each device's walk at its second sensor.
bool
first_two(const struct sysmon_envsys *sme, const envsys_data_t *e, void *arg)
{
	// The count goes up before the decision, so the sensor at which the walk stops is counted too.
	// Returning false ends this device's walk, and the next device is still visited.
	int *n = (int *)arg;
	(*n)++;
	return e->ed_index < 1;
}

} // namespace

KTEST(sysmon_envsys, walks_over_all_sensors_and_a_driver_pushed_event)
{
	boot();
	ktest_console_capture();
	struct tdev a, b;
	const struct tsensor bs[] = {
		{ENVSYS_SFANRPM, "fan", 0, 5000}, {ENVSYS_STEMP, "hot", ENVSYS_FMONCRITICAL, 60},
		{ENVSYS_STEMP, "cold", 0, -5},
	};
	KT_ASSERT_EQ(make(&a, "tdev0", temps, 3), 0);
	KT_ASSERT_EQ(make(&b, "tdev1", bs, 3), 0);
	sysmon_task_queue_fini();
	// Compared unsigned: -5 is the largest temperature.
	KT_EXPECT_EQ(sysmon_envsys_get_max_value(is_temperature, true), (uint32_t)-5);
	// Three temperatures on the first device and two on the second: the fan was not asked, and
	// registration made no refresh of its own.
	KT_EXPECT_EQ(a.refreshes, 3);
	KT_EXPECT_EQ(b.refreshes, 2);
	int visited = 0;
	sysmon_envsys_foreach_sensor(first_two, &visited, false);
	// Two sensors on each of two devices: t0 and t1, then fan and hot.
	KT_EXPECT_EQ(visited, 4);
	// The driver's push delivers the present state without a refresh.
	b.s[1].ed_state = ENVSYS_SCRITICAL;
	sysmon_envsys_sensor_event(b.sme, &b.s[1], PENVSYS_EVENT_CRITICAL);
	// A push of kind 0 matches no watch and prints nothing, so the capture holds a single line.
	sysmon_envsys_sensor_event(b.sme, &b.s[1], 0);
	KT_EXPECT_STREQ(ktest_console_captured(), "tdev1: critical limit on 'hot'\n");
	// Still 2, so neither the walk with false nor the pushes asked the driver.
	KT_EXPECT_EQ(b.refreshes, 2);
}

namespace {

// What the pretend hardware reports as its limit. The test changes it to play a driver whose
// limits move.
int32_t driver_critmax = 70;
int set_limits_calls;

// Fills in one limit and names it in the property bits, which tell the caller which fields of the
// record count.
void
t_get_limits(struct sysmon_envsys *, envsys_data_t *, sysmon_envsys_lim_t *lim, uint32_t *props)
{
	lim->sel_critmax = driver_critmax;
	*props = PROP_CRITMAX;
}

// Counts the call and ignores the limits handed over; the test expects one call from registration.
void
t_set_limits(struct sysmon_envsys *, envsys_data_t *, sysmon_envsys_lim_t *, uint32_t *)
{
	set_limits_calls++;
}

} // namespace

KTEST(sysmon_envsys, driver_limits_are_watched_through_the_workqueue_and_can_change)
{
	boot();
	ktest_console_capture();
	struct tdev t;
	const struct tsensor ts[] = {{ENVSYS_STEMP, "cpu", ENVSYS_FMONLIMITS, 40}};
	KT_ASSERT_EQ(make(&t, "tdev0", ts, 1, 0, false), 0);
	// Both routines are in place before registration, which fetches the driver's limits.
	t.sme->sme_get_limits = t_get_limits;
	t.sme->sme_set_limits = t_set_limits;
	KT_ASSERT_EQ(sysmon_envsys_register(t.sme), 0);
	sysmon_task_queue_fini();
	KT_EXPECT_EQ(t.s[0].ed_limits[0], 70);
	KT_EXPECT_EQ(set_limits_calls, 1);
	KT_ASSERT_EQ(getdict(), 0);
	// The key is cut to 31 characters.
	KT_EXPECT_EQ(plist_check(R"({"tdev0": [
	    {"critical-max": 70, "monitoring-state-hw-range-limit": true}, {}]})"), 0);

	// The driver's limits change.
	driver_critmax = 90;
	// Fetches the limits again through t_get_limits(), so the stored 70 becomes 90.
	KT_EXPECT_EQ(sysmon_envsys_update_limits(t.sme, &t.s[0]), 0);
	KT_EXPECT_EQ(t.s[0].ed_limits[0], 90);
	// Without the flag the update is refused. The watch itself stays, as its successful removal
	// further down shows.
	t.s[0].ed_flags &= ~ENVSYS_FMONLIMITS;
	KT_EXPECT_EQ(sysmon_envsys_update_limits(t.sme, &t.s[0]), EINVAL);

	// The callout's round queues the watch once however often it comes;
	// removing the watch waits for the workqueue to have checked it.
	t.s[0].ed_cur = 95;
	int before = t.refreshes;
	sme_events_check(t.sme);
	sme_events_check(t.sme);
	// Nothing is printed so far: the two rounds have queued the work but not run it.
	KT_EXPECT_STREQ(ktest_console_captured(), "");
	KT_EXPECT_EQ(sme_event_unregister(t.sme, "cpu", PENVSYS_EVENT_LIMITS), 0);
	KT_EXPECT_STREQ(ktest_console_captured(), "tdev0: critical over limit on 'cpu'\n");
	// Two rounds led to one refresh, so the second found the watch already queued.
	KT_EXPECT_EQ(t.refreshes, before + 1);
	KT_EXPECT((t.sme->sme_flags & SME_CALLOUT_INITIALIZED) == 0);
	sysmon_envsys_unregister(t.sme);
}

namespace {

// Static storage, because the registered sensors must outlive low_power_devices(), and the halting
// test leaves through a jump.
struct tdev lp_ac, lp_bat;

// Builds the situation in which a low battery matters: the adapter's indicator is 0, the battery
// is present and it is not charging. The capacity watch sits on slot 1 of the battery and exists
// once the task queue has been closed.
void
low_power_devices()
{
	const struct tsensor acs[] = {{ENVSYS_INDICATOR, "connected", 0, 0}};
	const struct tsensor bats[] = {
		{ENVSYS_INDICATOR, "present", 0, 1},
		{ENVSYS_BATTERY_CAPACITY, "capacity", ENVSYS_FMONSTCHANGED,
		    ENVSYS_BATTERY_CAPACITY_NORMAL},
		{ENVSYS_BATTERY_CHARGE, "charging", 0, 0},
	};
	KT_ASSERT_EQ(make(&lp_ac, "acad0", acs, 1, SME_CLASS_ACADAPTER), 0);
	KT_ASSERT_EQ(make(&lp_bat, "bat0", bats, 3, SME_CLASS_BATTERY), 0);
	sysmon_task_queue_fini();
}

} // namespace

KTEST(sysmon_envsys, a_low_battery_without_ac_declares_low_power_once_to_the_daemon)
{
	boot();
	low_power_devices();
	dev_t power = makedev(101, SYSMON_MINOR_POWER);
	// Opening the power device makes the test the daemon, so events are queued for it and low
	// power does not halt the machine.
	KT_ASSERT_EQ(sysmonopen(power, FREAD, 0, curlwp), 0);
	// The warning level is a plain state change. LOW adds the low-power event, whose sensor name
	// is empty, hence the bare slash. CRITICAL brings no second declaration, since low power was
	// already declared.
	static const struct {
		int32_t cur;
		const char *events;
	} steps[] = {
		{ENVSYS_BATTERY_CAPACITY_WARNING, "state-changed/capacity "},
		{ENVSYS_BATTERY_CAPACITY_LOW, "state-changed/capacity low-power/ "},
		{ENVSYS_BATTERY_CAPACITY_CRITICAL, "state-changed/capacity "},
		{ENVSYS_BATTERY_CAPACITY_NORMAL, "normal/capacity "},
	};
	for (const auto &s : steps) {
		lp_bat.s[1].ed_cur = s.cur;
		check(&lp_bat, 1, PENVSYS_EVENT_STATE_CHANGED);
		char got[128] = "", event[32], sensor[32];
		// Empties the queue, so the next step sees its own events alone.
		while (next_power_event(event, sensor, sizeof(event))) {
			strlcat(got, event, sizeof(got));
			strlcat(got, "/", sizeof(got));
			strlcat(got, sensor, sizeof(got));
			strlcat(got, " ", sizeof(got));
		}
		KT_EXPECT_STREQ(got, s.events);
	}
	// The declaration stands even after the battery has gone back to normal.
	KT_EXPECT(sysmon_low_power);
	KT_EXPECT_EQ(reboot_calls, 0);
	KT_EXPECT_EQ(sysmonclose(power, FREAD, 0, curlwp), 0);
}

KTEST(sysmon_envsys, a_low_battery_without_ac_or_daemon_halts)
{
	boot();
	ktest_console_capture();
	low_power_devices();
	lp_bat.s[1].ed_cur = ENVSYS_BATTERY_CAPACITY_LOW;
	// The first pass gives 0 and enters the block. The halt then jumps back with 1 and the test
	// goes on behind it; reaching the failing expectation means that check() returned without
	// halting.
	if (__builtin_setjmp(reboot_jb) == 0) {
		check(&lp_bat, 1, PENVSYS_EVENT_STATE_CHANGED);
		KT_EXPECT(false);
	}
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "bat0: state changed on 'capacity' to 'LOW'\nsysmon: LOW POWER! SHUTTING DOWN.\n");
	KT_EXPECT_EQ(reboot_calls, 1);
	KT_EXPECT_EQ(reboot_howto, RB_POWERDOWN | RB_HALT);
}

KTEST(sysmon_envsys, with_ac_or_a_charging_battery_there_is_no_low_power)
{
	boot();
	ktest_console_capture();
	// Each row has just one of the two sources of power, so either is shown to be enough by
	// itself.
	static const struct {
		int32_t ac, charging;
	} cases[] = {{1, 0}, {0, 1}};
	for (const auto &c : cases) {
		struct tdev ac, bat;
		const struct tsensor acs[] = {{ENVSYS_INDICATOR, "connected", 0, c.ac}};
		const struct tsensor bats[] = {
			{ENVSYS_BATTERY_CAPACITY, "capacity", ENVSYS_FMONSTCHANGED,
			    ENVSYS_BATTERY_CAPACITY_NORMAL},
			{ENVSYS_BATTERY_CHARGE, "charging", 0, c.charging},
		};
		KT_ASSERT_EQ(make(&ac, "acad0", acs, 1, SME_CLASS_ACADAPTER), 0);
		KT_ASSERT_EQ(make(&bat, "bat0", bats, 2, SME_CLASS_BATTERY), 0);
		// Closed once in each round; the next round's watch is again added through the queue.
		sysmon_task_queue_fini();
		bat.s[0].ed_cur = ENVSYS_BATTERY_CAPACITY_LOW;
		check(&bat, 0, PENVSYS_EVENT_STATE_CHANGED);
		// Both devices leave at the end of the round, since the next one registers the same names
		// and would get EEXIST.
		sysmon_envsys_unregister(bat.sme);
		sysmon_envsys_unregister(ac.sme);
	}
	KT_EXPECT_EQ(reboot_calls, 0);
	KT_EXPECT(!sysmon_low_power);
	KT_EXPECT(strstr(ktest_console_captured(), "LOW POWER") == nullptr);
}

namespace {

constexpr int FUZZ_ROUNDS = 300;
// A fixed start value makes each run produce the same inputs. It must not be 0, from which the
// generator below could not move away.
uint32_t rng = 0x2545f491;

// A 32-bit xorshift step. Adding or removing a call anywhere shifts all later random choices.
uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// Holds keys a program may set along with ones the kernel reports, such as "type" and "cur-value",
// so misplaced keys are tried as well.
const char *const fuzz_keys[] = {
	"index", "description", "rfact", "critical-max", "warning-max", "warning-min",
	"critical-min", "maximum-capacity", "high-capacity", "warning-capacity",
	"critical-capacity", "device-properties", "refresh-timeout", "type", "cur-value",
};

// A value of a random type, mostly of the one the key wants.
prop_object_t
fuzz_value(const char *key)
{
	char buf[40];
	if (strstr(key, "-max") || strstr(key, "-min") || strstr(key, "-capacity"))
		if (next() % 4 != 0)
			return prop_number_create_integer((int64_t)(next() % 120));
	switch (next() % 8) {
	case 0:
		return prop_bool_create(next() & 1);
	case 1:
		return prop_array_create();
	case 2: {
		prop_dictionary_t d = prop_dictionary_create();
		// Half of these dictionaries carry an interval. Shifting a 32-bit number by up to 39
		// places spreads it from small values to ones that use all 64 bits.
		if (next() & 1)
			prop_dictionary_set_uint64(d, "refresh-timeout",
			    (uint64_t)next() << (next() % 40));
		return d;
	}
	case 3:
	case 4:
		if (strcmp(key, "index") == 0) {
			// The device has sensors 0 to 4, so sensor5 names none.
			snprintf(buf, sizeof(buf), "sensor%d", (int)(next() % 6));
		} else if (strcmp(key, "description") == 0) {
			// The first four are names the device already uses and can collide; "x" is free and
			// the empty one is not a valid name.
			static const char *const d[] = {"t0", "fan", "volts", "pct", "x", ""};
			strlcpy(buf, d[next() % 6], sizeof(buf));
		} else {
			for (int i = 0, n = (int)(next() % 34); i < n; i++)
				buf[i] = (char)('a' + next() % 26);
			buf[next() % 34] = '\0';
			buf[sizeof(buf) - 1] = '\0';
		}
		return prop_string_create_cstring(buf);
	default:
		if (next() & 1)
			return prop_number_create_integer((int64_t)(int32_t)next() % 200);
		return prop_number_create_integer((int64_t)((uint64_t)next() << 32 | next()));
	}
}

// Seven of eight elements get an index that exists, so most pass the first check and reach the
// settings. A key drawn afterwards may again be "index" and replace it.
prop_dictionary_t
fuzz_element(void)
{
	prop_dictionary_t d = prop_dictionary_create();
	if (next() % 8 != 0) {
		char idx[16];
		snprintf(idx, sizeof(idx), "sensor%d", (int)(next() % 5));
		prop_dictionary_set_cstring(d, "index", idx);
	}
	for (int i = 0, n = (int)(next() % 5); i < n; i++) {
		const char *key = fuzz_keys[next() % __arraycount(fuzz_keys)];
		// The value's only reference passes to the dictionary, so it is not released here.
		prop_dictionary_set_and_rel(d, key, fuzz_value(key));
	}
	return d;
}

const char *const fuzz_limit_keys[] = {
	"critical-max", "warning-max", "warning-min", "critical-min",
	"maximum-capacity", "high-capacity", "warning-capacity", "critical-capacity",
};
// Runs parallel to the keys above, and the order is that of ed_limits as well: position k uses
// slot k % 4. Position 5, the high capacity, thus shares slot 1 with the warning maximum at
// position 1. That works because one sensor does not hold both groups.
const uint32_t fuzz_limit_bits[] = {
	PROP_CRITMAX, PROP_WARNMAX, PROP_WARNMIN, PROP_CRITMIN,
	PROP_BATTMAX, PROP_BATTHIGH, PROP_BATTWARN, PROP_BATTCAP,
};

// Each limit the sensor holds is in its dictionary with its value, and
// the array is the sensors and the device properties.
void
fuzz_consistent(struct tdev *t, int n)
{
	KT_ASSERT_EQ(getdict(), 0);
	prop_dictionary_t root = prop_dictionary_internalize(dict_text);
	KT_ASSERT(root != nullptr);
	prop_array_t a = (prop_array_t)prop_dictionary_get(root, "tdev0");
	KT_ASSERT(prop_object_type(a) == PROP_TYPE_ARRAY);
	// One element for each sensor and one more for the device properties: 6 for five sensors.
	KT_ASSERT_EQ(prop_array_count(a), (unsigned)n + 1);
	for (int i = 0; i < n; i++) {
		// Elements are borrowed from the array, and releasing the root at the end covers them.
		prop_dictionary_t d = (prop_dictionary_t)prop_array_get(a, i);
		for (size_t k = 0; k < __arraycount(fuzz_limit_keys); k++) {
			int32_t v;
			bool has = prop_dictionary_get_int32(d, fuzz_limit_keys[k], &v);
			// Checked in one direction: a limit the sensor holds must appear in its dictionary
			// with the same value.
			if (t->s[i].ed_userprops & fuzz_limit_bits[k]) {
				KT_EXPECT(has);
				KT_EXPECT_EQ(v, t->s[i].ed_limits[k % 4]);
			}
		}
		// Plain and capacity limits never mix on one sensor.
		KT_EXPECT(!((t->s[i].ed_userprops & PROP_LIMITS) &&
		    (t->s[i].ed_userprops & PROP_CAP_LIMITS)));
	}
	prop_object_release(root);
}

} // namespace

KTEST(sysmon_envsys_fuzz, random_set_dictionaries_get_their_errors_and_keep_the_dictionary_whole)
{
	boot();
	ktest_console_capture();
	struct tdev t;
	const struct tsensor ts[] = {
		{ENVSYS_STEMP, "t0", 0, 40}, {ENVSYS_SFANRPM, "fan", 0, 2000},
		{ENVSYS_SVOLTS_DC, "volts", ENVSYS_FCHANGERFACT, 1200},
		{ENVSYS_SWATTHOUR, "pct", ENVSYS_FPERCENT, 50},
		{ENVSYS_INDICATOR, "lamp", 0, 1},
	};
	KT_ASSERT_EQ(make(&t, "tdev0", ts, 5, 0, false), 0);
	// Without a maximum the capacity limits on this sensor would be dropped and the second group
	// of keys left untested.
	t.s[3].ed_max = 100;
	KT_ASSERT_EQ(sysmon_envsys_register(t.sme), 0);
	int results[4] = {};
	for (int round = 0; round < FUZZ_ROUNDS; round++) {
		prop_dictionary_t top = prop_dictionary_create();
		prop_array_t arr = prop_array_create();
		// One to three elements, so an array can hold settings for several sensors, or for one
		// sensor twice.
		for (int i = 0, n = 1 + (int)(next() % 3); i < n; i++)
			prop_array_add_and_rel(arr, fuzz_element());
		prop_dictionary_set_and_rel(top, next() % 10 == 0 ? "nodev" : "tdev0", arr);
		// One round in ten puts a string where the array belongs, replacing it or standing next to
		// "nodev".
		if (next() % 10 == 0)
			prop_dictionary_set_and_rel(top, "tdev0", prop_string_create_cstring("x"));
		char *xml = prop_dictionary_externalize(top);
		prop_object_release(top);
		KT_ASSERT(xml != nullptr);
		// Longer text would run into the copy-out window behind the first four pages. Such a round
		// is left out and counts as a success.
		int error = strlen(xml) < 4 * PAGE_SIZE ? setdict(xml) : 0;
		// The text is a separate allocation that the caller frees; the dictionary was already
		// released above.
		free(xml, M_TEMP);
		KT_EXPECT(error == 0 || error == EINVAL || error == EEXIST || error == ENOTSUP);
		// Slots 0 to 3 stand for success, EINVAL, EEXIST and ENOTSUP, after the line above has
		// ruled out other errors.
		results[error == 0 ? 0 : error == EINVAL ? 1 : error == EEXIST ? 2 : 3]++;
		for (int i = 0; i < 5; i++)
			t.s[i].ed_cur = (int32_t)(next() % 200);
		// The watch exists only while random settings have left a limit on sensor 0, and check()
		// would stop the test without it.
		if (next() % 4 == 0 && event_of(&t, 0, PENVSYS_EVENT_LIMITS) != nullptr)
			check(&t, 0, PENVSYS_EVENT_LIMITS);
		// Rounds 49, 99 and so on to 299, six times in all.
		if (round % 50 == 49) {
			fuzz_consistent(&t, 5);
			if (next() & 1)
				KT_EXPECT_EQ(setdict("<plist version=\"1.0\"><dict><key>envsys-remove-props"
				    "</key><true/></dict></plist>", ENVSYS_IOC_REMOVEPROPS), 0);
		}
	}
	// Round 299 may have removed the user settings after its own check, so the dictionary is
	// checked once more.
	fuzz_consistent(&t, 5);
	// The inputs reached every outcome, not only the first refusal.
	for (int r : results)
		KT_EXPECT_GT(r, 0);
	sysmon_envsys_unregister(t.sme);
}

// Here rather than beside the other power tests: the reboot catch and
// the daemon's copy-out mapping live in this file.
KTEST(sysmon_power, the_power_button_halts_unless_the_holder_takes_it_as_a_pswitch_dictionary)
{
	boot();
	ktest_console_capture();
	struct sysmon_pswitch pb = {"tpwr0", PSWITCH_TYPE_POWER, {}};
	const char said[] = "tpwr0: power button pressed, shutting down!\n";
	// Cleared here because the counts 1 and 2 below are exact.
	reboot_calls = 0;
	// Nobody has the power device open, so the press leads straight to the halt.
	if (__builtin_setjmp(reboot_jb) == 0) {
		sysmon_pswitch_event(&pb, PSWITCH_EVENT_PRESSED);
		KT_EXPECT(false);
	}
	KT_EXPECT_STREQ(ktest_console_captured(), said);
	KT_EXPECT_EQ(reboot_calls, 1);
	KT_EXPECT_EQ(reboot_howto, RB_POWERDOWN | RB_HALT);

	// A holder takes 32 presses; the 33rd finds the ring full and halts.
	dev_t power = makedev(101, SYSMON_MINOR_POWER);
	KT_ASSERT_EQ(sysmonopen(power, FREAD, 0, curlwp), 0);
	size_t before = strlen(ktest_console_captured());
	for (int i = 0; i < 32; i++)
		sysmon_pswitch_event(&pb, PSWITCH_EVENT_PRESSED);
	// The count is unchanged and the console silent: the 32 presses went to the holder's ring.
	KT_EXPECT_EQ(reboot_calls, 1);
	KT_EXPECT_STREQ(ktest_console_captured() + before, "");
	if (__builtin_setjmp(reboot_jb) == 0) {
		sysmon_pswitch_event(&pb, PSWITCH_EVENT_PRESSED);
		KT_EXPECT(false);
	}
	KT_EXPECT_EQ(reboot_calls, 2);
	KT_EXPECT(strstr(ktest_console_captured() + before, said) != nullptr);

	prop_copyout_vmops.pcv_map = out_map;
	prop_copyout_vmops.pcv_unmap = out_unmap;
	struct prop_xml_ref ref = {0, 0};
	KT_ASSERT_EQ(sysmonioctl(power, POWER_IOC_NEXTDICT, &ref, FREAD, curlwp), 0);
	// Strictly less than the buffer, which leaves room for the zero written at that length.
	KT_ASSERT(ref.pxr_length < sizeof(dict_text));
	uread(OUT_VA, dict_text, ref.pxr_length);
	dict_text[ref.pxr_length] = '\0';
	prop_dictionary_t d = prop_dictionary_internalize(dict_text);
	KT_ASSERT(d != nullptr);
	static const char *const keys[][2] = {
		{"power-type", "pswitch"}, {"driver-name", "tpwr0"},
		{"powerd-event-name", "pressed"}, {"powerd-script-name", "power_button"},
	};
	for (const auto &k : keys) {
		const char *v = "";
		KT_EXPECT(prop_dictionary_get_cstring_nocopy(d, k[0], &v));
		// The string points into the dictionary, so it is compared before the release below.
		KT_EXPECT_STREQ(v, k[1]);
	}
	prop_object_release(d);
	// Starts at 1 for the dictionary already read above. The total of 32 shows that the press
	// which halted was not stored.
	int ndict = 1;
	while (sysmonioctl(power, POWER_IOC_NEXTDICT, &ref, FREAD, curlwp) == 0)
		ndict++;
	KT_EXPECT_EQ(ndict, 32);
	KT_EXPECT_EQ(sysmonclose(power, FREAD, 0, curlwp), 0);
}

// Follows the drive's two changes through to the dictionary the daemon reads, where the earlier
// drive test looked at the console.
KTEST(sysmon_envsys, a_drive_failing_and_coming_back_tells_the_daemon)
{
	boot();
	struct tdev t;
	const struct tsensor ts[] = {
		{ENVSYS_DRIVE, "disk", ENVSYS_FMONSTCHANGED, ENVSYS_DRIVE_ONLINE},
	};
	KT_ASSERT_EQ(make(&t, "tdev0", ts, 1), 0);
	// The watch the flag asks for must exist before the first check().
	sysmon_task_queue_fini();
	dev_t power = makedev(101, SYSMON_MINOR_POWER);
	KT_ASSERT_EQ(sysmonopen(power, FREAD, 0, curlwp), 0);
	prop_copyout_vmops.pcv_map = out_map;
	prop_copyout_vmops.pcv_unmap = out_unmap;
	// The event codes 190 and 90 reach the daemon by their names.
	static const struct {
		int32_t cur;
		const char *event, *state;
	} steps[] = {
		{ENVSYS_DRIVE_FAIL, "state-changed", "failed"},
		{ENVSYS_DRIVE_ONLINE, "normal", "online"},
	};
	for (const auto &s : steps) {
		t.s[0].ed_cur = s.cur;
		check(&t, 0, PENVSYS_EVENT_STATE_CHANGED);
		struct prop_xml_ref ref = {0, 0};
		KT_ASSERT_EQ(sysmonioctl(power, POWER_IOC_NEXTDICT, &ref, FREAD, curlwp), 0);
		KT_ASSERT(ref.pxr_length < sizeof(dict_text));
		uread(OUT_VA, dict_text, ref.pxr_length);
		dict_text[ref.pxr_length] = '\0';
		prop_dictionary_t d = prop_dictionary_internalize(dict_text);
		KT_ASSERT(d != nullptr);
		const char *event = "", *state = "", *sensor = "";
		KT_EXPECT(prop_dictionary_get_cstring_nocopy(d, "powerd-event-name", &event));
		KT_EXPECT(prop_dictionary_get_cstring_nocopy(d, "state-description", &state));
		KT_EXPECT(prop_dictionary_get_cstring_nocopy(d, "sensor-name", &sensor));
		KT_EXPECT_STREQ(event, s.event);
		KT_EXPECT_STREQ(state, s.state);
		KT_EXPECT_STREQ(sensor, "disk");
		prop_object_release(d);
		// A second read finds the queue empty and answers ENOTSUP, so each change produced exactly
		// one dictionary.
		KT_EXPECT_EQ(sysmonioctl(power, POWER_IOC_NEXTDICT, &ref, FREAD, curlwp), ENOTSUP);
	}
	KT_EXPECT_EQ(sysmonclose(power, FREAD, 0, curlwp), 0);
	sysmon_envsys_unregister(t.sme);
}
