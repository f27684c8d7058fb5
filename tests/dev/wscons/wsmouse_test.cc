// The pointer class's input path: which events a report makes, in what
// order, what a full queue keeps for later, and the button repeat delays.

#include "dev/wscons/wsmousevar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

// The repeat timer, as the test drives it: the last schedule is recorded.
namespace {

int scheduled_ticks = -1, stops;

} // namespace

void
callout_init(callout_t *, u_int)
{
}

void
callout_setfunc(callout_t *, void (*)(void *), void *)
{
}

void
callout_schedule(callout_t *, int ticks)
{
	scheduled_ticks = ticks;
}

bool
callout_stop(callout_t *)
{
	stops++;
	scheduled_ticks = -1;
	return true;
}

void
getnanotime(struct timespec *ts)
{
	ts->tv_sec = 1;
	ts->tv_nsec = 0;
}

namespace {

struct wsevent_queue ev;
struct wsmouse_softc sc;

void
start(void)
{
	mem_fixture_init();
	memset(&ev, 0, sizeof(ev));
	wsevent_init(&ev, nullptr);
	wsevent_setversion(&ev, WSEVENT_VERSION);
	wsmouse_init(&sc, nullptr, nullptr);
	wsmouse_take_queue(&sc, &ev);
}

// The queued events as "type:value" words, and the queue emptied.
char seen[512];

const char *
drain(void)
{
	size_t o = 0;
	seen[0] = 0;
	while (ev.get != ev.put) {
		const struct wscons_event &e = ev.q[ev.get];
		o += (size_t)snprintf(seen + o, sizeof(seen) - o, "%s%u:%d", o ? " " : "", e.type,
		    e.value);
		ev.get = (ev.get + 1) % WSEVENT_QSIZE;
	}
	return seen;
}

} // namespace

KTEST(wsmouse, reports_become_events_in_order)
{
	start();
	const u_int ABS = WSMOUSE_INPUT_ABSOLUTE_X | WSMOUSE_INPUT_ABSOLUTE_Y;
	struct {
		u_int buttons;
		int x, y, z, w;
		u_int flags;
		const char *events;
	} reports[] = {
		{0, 3, -2, 0, 0, 0, "6:3 7:-2"},
		{0x5, 0, 0, 1, 0, 0, "10:1 5:0 5:2"},	// motion first, lowest button first
		{0x4, 0, 0, 0, -1, 0, "14:-1 4:0"},
		{0x4, 0, 0, 0, 0, 0, ""},
		{0x4, 100, 200, 0, 0, ABS, "8:100 9:200"},
		{0x4, 100, 200, 0, 0, ABS, ""},	// the same position: nothing
		{0x4, 100, 201, 7, 0, ABS | WSMOUSE_INPUT_ABSOLUTE_Z, "9:201 11:7"},
		{0, 0, 0, 0, 0, 0, "4:2"},
	};
	for (const auto &r : reports) {
		wsmouse_input(&sc, r.buttons, r.x, r.y, r.z, r.w, r.flags);
		KT_EXPECT_STREQ(drain(), r.events);
	}
	// After a reopen the first absolute report always makes events.
	wsmouse_take_queue(&sc, &ev);
	wsmouse_input(&sc, 0, 100, 201, 0, 0, ABS);
	KT_EXPECT_STREQ(drain(), "8:100 9:201");
	// No queue in use: nothing happens.
	sc.sc_evp = nullptr;
	wsmouse_input(&sc, 1, 5, 5, 0, 0, 0);
	KT_EXPECT_EQ(sc.sc_mb, 0u);
	wsevent_fini(&ev);
}

KTEST(wsmouse, a_full_queue_keeps_the_motion_for_the_next_report)
{
	start();
	struct wscons_event fill[254] = {};
	KT_ASSERT_EQ(wsevent_inject(&ev, fill, 254), 0);
	wsmouse_input(&sc, 1, 4, 5, 0, 0, 0);	// three events, one slot
	KT_EXPECT_EQ(ev.put, 254u);
	wsmouse_input(&sc, 1, 1, 1, 0, 0, 0);
	KT_EXPECT_EQ(ev.put, 254u);
	ev.get = ev.put = 0;
	wsmouse_input(&sc, 1, 2, 0, 0, 0, 0);
	KT_EXPECT_STREQ(drain(), "6:7 7:6 5:0");
	wsevent_fini(&ev);
}

KTEST(wsmouse, repeat_settings_and_the_shrinking_delay)
{
	start();
	struct wsmouse_repeat_settings wr = {0x2, 500, 100, 200};
	KT_EXPECT_EQ(wsmousedoioctl(&sc, WSMOUSEIO_SETREPEAT, &wr, FREAD, nullptr), EACCES);
	const struct wsmouse_repeat_settings bad[] = {
		{1, 250, 100, 200}, {1, 99, 100, 0}, {1, 150, 0, 200},
	};
	for (const auto &b : bad) {
		struct wsmouse_repeat_settings c = b;
		KT_EXPECT_EQ(wsmousedoioctl(&sc, WSMOUSEIO_SETREPEAT, &c, FWRITE, nullptr), EINVAL);
	}
	KT_ASSERT_EQ(wsmousedoioctl(&sc, WSMOUSEIO_SETREPEAT, &wr, FWRITE, nullptr), 0);
	struct wsmouse_repeat_settings got = {};
	KT_EXPECT_EQ(wsmousedoioctl(&sc, WSMOUSEIO_GETREPEAT, &got, FREAD, nullptr), 0);
	KT_EXPECT_EQ(memcmp(&got, &wr, sizeof(wr)), 0);
	KT_EXPECT_EQ(wsmousedoioctl(&sc, 0x12345678, &got, FREAD, nullptr), EPASSTHROUGH);

	wsmouse_input(&sc, 0x1, 0, 0, 0, 0, 0);	// not a repeating button
	KT_EXPECT_EQ(scheduled_ticks, -1);
	wsmouse_input(&sc, 0x3, 0, 0, 0, 0, 0);
	KT_EXPECT_STREQ(drain(), "5:0 5:1");
	// hz 100: 500 ms are 50 ticks; each repeat is an up and a down.
	const int ticks[] = {50, 40, 30, 20, 20, 20};
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(scheduled_ticks, ticks[i]);
		wsmouse_repeat(&sc);
		KT_EXPECT_STREQ(drain(), "4:1 5:1");
	}
	// The release ends it.
	wsmouse_input(&sc, 0x1, 0, 0, 0, 0, 0);
	KT_EXPECT_EQ(scheduled_ticks, -1);
	KT_EXPECT_EQ(sc.sc_repeat_button, -1);
	KT_EXPECT_STREQ(drain(), "4:1");
	// A decrement larger than what is left stops at the minimum.
	struct wsmouse_repeat_settings big = {0x2, 500, 300, 200};
	KT_ASSERT_EQ(wsmousedoioctl(&sc, WSMOUSEIO_SETREPEAT, &big, FWRITE, nullptr), 0);
	wsmouse_input(&sc, 0x3, 0, 0, 0, 0, 0);
	const int bigticks[] = {50, 20, 20};
	for (int t : bigticks) {
		KT_EXPECT_EQ(scheduled_ticks, t);
		wsmouse_repeat(&sc);
	}
	int v = 0;
	KT_EXPECT_EQ(wsmousedoioctl(&sc, WSMOUSEIO_SETVERSION, &v, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(ev.version, 0);
	wsevent_fini(&ev);
}
