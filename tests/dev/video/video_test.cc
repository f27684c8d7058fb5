// The video capture class on a test driver "tvid" whose method table each
// test shapes: the buffer pool and its limits, frames built from pushed
// pieces (numbered, unnumbered, dropped, oversized), the read path, and
// the requests whose driver method is missing.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/video_if.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

// The generated tables' record of the class, here the test's.
struct cfdriver video_cd = {{}, {}, nullptr, "video", DV_DULL, 0, nullptr};
// Declared here by hand so that the control test can call the mapping directly with ids no driver
// method would see.
uint16_t v4l2id_to_control_id(uint32_t);

namespace {

constexpr uint32_t FRAME = 6000;	// one frame; buffers of 8192

// State shared by the driver methods and the tests. Nothing here clears the two counters, and
// tests compare them with absolute values such as 1, so a test depends on starting with zeroed
// state.
struct tvid {
	device_t dev, video;
	int starts, stops;
	struct video_frequency freq;
	struct video_control last_set;
} tv;

// The memset leaves interlace_flags and priv at 0. The sizes agree with each other: stride 100
// times height 60 is 6000, which is FRAME. Through the class, primaries 4 show up as colorspace 1
// and the zero interlace flags as field 1.
int
tv_get_format(void *, struct video_format *f)
{
	memset(f, 0, sizeof(*f));
	f->pixel_format = VIDEO_FORMAT_YUY2;
	f->width = 50;
	f->height = 60;
	f->stride = 100;
	f->sample_size = FRAME;
	f->color_primaries = 4;
	return 0;
}

// Serves both set and try. It ignores the sample size the caller asked for and derives its own, so
// a test can tell that the driver's answer, not the request, came back: stride 2000 and height 5
// give 10000 even when 1 was asked for.
int
tv_set_format(void *, struct video_format *f)
{
	f->sample_size = f->stride * f->height;
	return 0;
}

// Two formats the class knows and then 42, which it does not; the third makes the class answer
// with the name "Unknown" and code 0. EINVAL from index 3 on is what ends the enumeration.
int
tv_enum_format(void *, uint32_t i, struct video_format *f)
{
	const uint32_t pf[] = {VIDEO_FORMAT_YUY2, VIDEO_FORMAT_MJPEG, 42};
	if (i >= 3)
		return EINVAL;
	f->pixel_format = pf[i];
	return 0;
}

const char *
tv_devname(void *)
{
	return "Test Camera";
}

int
tv_start(void *)
{
	tv.starts++;
	return 0;
}

int
tv_stop(void *)
{
	tv.stops++;
	return 0;
}

// The range 1000 to 2000 is what the class clamps a requested frequency to. The caps value 2
// reaches the user as 0x10 and mode 12 as audio mode 4.
int
tv_get_tuner(void *, struct video_tuner *t)
{
	t->freq_lo = 1000;
	t->freq_hi = 2000;
	strlcpy(t->name, "tuner", sizeof(t->name));
	t->caps = 2;
	t->mode = 12;
	return 0;
}

int
tv_set_tuner(void *, struct video_tuner *)
{
	return 0;
}

// Records the frequency after the class has clamped it, so 10 is stored as 1000 and 99999 as 2000
// with the range from tv_get_tuner.
int
tv_set_frequency(void *, struct video_frequency *f)
{
	tv.freq = *f;
	return 0;
}

int
tv_enum_audio(void *, uint32_t i, struct video_audio *a)
{
	if (i != 0)
		return EINVAL;
	strlcpy(a->name, "line", sizeof(a->name));
	a->caps = 1;
	return 0;
}

// Answers with the single input of the enumeration, so the two methods cannot drift apart.
int
tv_get_audio(void *, struct video_audio *a)
{
	return tv_enum_audio(nullptr, 0, a);
}

int
tv_set_audio(void *, struct video_audio *)
{
	return 0;
}

// The description is filled in before the group is checked, so the return value alone tells the
// class whether to use it. Only the brightness group gets 0.
int
tv_get_desc(void *, struct video_control_desc_group *g)
{
	struct video_control_desc *d = g->desc;
	strlcpy(d->name, "Brightness", sizeof(d->name));
	d->flags = 2;
	d->type = 0;
	d->min = -10;
	d->max = 10;
	d->step = 1;
	d->def = 3;
	return g->group_id == VIDEO_CONTROL_BRIGHTNESS ? 0 : EINVAL;
}

// Keeps the first control of the group only, which is enough for a request that sets one control
// at a time.
int
tv_set_ctl(void *, const struct video_control_group *g)
{
	tv.last_set = g->control[0];
	return 0;
}

// A capture card with every method: it records what the class hands it
// and answers from fixed records, so each field's conversion shows.
struct tcard {
	// What the class handed over: in_seen from enumeration, in_set from selecting an input. Both
	// are copied before the index is checked, so refused calls leave their mark too.
	struct video_input in_seen, in_set;
	struct video_audio au_seen;
	struct video_tuner tu_seen;
	// std_set holds the last standard set and enum_std_in the id that came in with an enumeration,
	// before the driver overwrote it.
	uint32_t std_set, enum_std_in;
	// Counts calls, so a request turned away for lack of write permission can be shown never to
	// have reached the driver.
	int std_sets;
	// These and the two control fields below run the other way: a test sets them and the card
	// methods return them.
	uint32_t in_status, tu_mode;
	uint32_t ctl_flags, ctl_type;
} card;

const char *
card_businfo(void *)
{
	return "usb:3.1";
}

// The same record carries the request in and the answer out, so it has to be copied before any
// field is written. Audio mask 3, tuner 7 and the standard are the same for both inputs; only
// index, name and type depend on i.
int
card_enum_input(void *, uint32_t i, struct video_input *in)
{
	card.in_seen = *in;
	if (i >= 2)
		return EINVAL;
	in->index = i;
	strlcpy(in->name, i == 0 ? "Television" : "Composite", sizeof(in->name));
	in->type = i == 0 ? VIDEO_INPUT_TYPE_TUNER : VIDEO_INPUT_TYPE_BASEBAND;
	in->audiomask = 3;
	in->tuner_index = 7;
	in->standards = VIDEO_STD_NTSC_M;
	in->status = card.in_status;
	return 0;
}

// Writes nothing but the index.
int
card_get_input(void *, struct video_input *in)
{
	in->index = 1;
	return 0;
}

// Recording comes before the range check, which lets a test see that index 5 reached the driver
// and that the EINVAL is the driver's own answer.
int
card_set_input(void *, struct video_input *in)
{
	card.in_set = *in;
	return in->index < 2 ? 0 : EINVAL;
}

// Saves the incoming id before replacing it. The second standard, 0x2000, is one the class has no
// entry for, so the user sees it as id 0 named "Unknown".
int
card_enum_standard(void *, uint32_t i, uint32_t *std)
{
	card.enum_std_in = *std;
	if (i >= 2)
		return EINVAL;
	*std = i == 0 ? VIDEO_STD_NTSC_M : 0x2000;
	return 0;
}

int
card_get_standard(void *, uint32_t *std)
{
	*std = VIDEO_STD_NTSC_M;
	return 0;
}

int
card_set_standard(void *, uint32_t std)
{
	card.std_set = std;
	card.std_sets++;
	return 0;
}

int
card_get_audio(void *, struct video_audio *a)
{
	a->index = 2;
	strlcpy(a->name, "tv sound", sizeof(a->name));
	a->caps = 3;
	a->flags = 2;
	return 0;
}

int
card_set_audio(void *, struct video_audio *a)
{
	card.au_seen = *a;
	return 0;
}

// The three caps bits add up to 14 and come out as 0x70. The negative signal shows that the sign
// survives the crossing. The name and index are left as the class supplied them.
int
card_get_tuner(void *, struct video_tuner *t)
{
	t->freq_lo = 100;
	t->freq_hi = 900;
	t->caps = 2 | 4 | 8;
	t->mode = card.tu_mode;
	t->signal = -3;
	t->afc = 5;
	return 0;
}

int
card_set_tuner(void *, struct video_tuner *t)
{
	card.tu_seen = *t;
	return 0;
}

// Adding one to the incoming tuner index proves two copies at once: the caller's 4 must have been
// passed in, and the driver's 5 must be copied back out.
int
card_get_frequency(void *, struct video_frequency *f)
{
	f->tuner_index = f->tuner_index + 1;
	f->frequency = 555;
	return 0;
}

// Knows control 17 alone. For others it writes 0 into the value and also fails, so a caller whose
// own value stays at 33 shows that the class does not copy the result of a failed call.
int
card_get_ctl(void *, struct video_control_group *g)
{
	g->control[0].value = g->control[0].control_id == 17 ? -7 : 0;
	return g->control[0].control_id == 17 ? 0 : EINVAL;
}

// Name and range are fixed, while flags and type come from the test, which walks through their
// combinations one at a time.
int
card_get_desc(void *, struct video_control_desc_group *g)
{
	struct video_control_desc *d = g->desc;
	strlcpy(d->name, "Gain", sizeof(d->name));
	d->flags = card.ctl_flags;
	d->type = card.ctl_type;
	d->min = 0;
	d->max = 255;
	d->step = 5;
	d->def = 128;
	return 0;
}

// The format as it arrived at fmt_record, before that method altered it.
struct video_format fmt_seen;
int fmt_sets;

// Saves the request first and then changes three fields, so the answer always differs from what
// was sent. Flags 1 become 0, primaries 4 become 0 and stride 640 becomes 642; a class that
// returned the caller's own values would fail the comparison.
int
fmt_record(void *, struct video_format *f)
{
	fmt_seen = *f;
	fmt_sets++;
	f->interlace_flags ^= 1;
	f->color_primaries = f->color_primaries == 4 ? 0 : 4;
	f->stride += 2;
	return 0;
}

// Both tables start out empty and get their methods in tv_boot. A slot left null is a method the
// driver lacks, which is what the capability test relies on.
struct video_hw_if camera_if = {};
struct video_hw_if tuner_if = {};

// The attribute name ties the tree together: tvid offers "videobus" and the video entry's parent
// specification asks for it, so the class can attach below the test driver.
const struct cfiattrdata videobus_iattr = {"videobus", 0, nullptr};
const struct cfiattrdata *const tv_attrs[] = {&videobus_iattr, nullptr};
struct cfdriver tvid_cd = {{}, {}, nullptr, "tvid", DV_DULL, 0, tv_attrs};

// Accepts unconditionally, since the test tree has just one candidate.
int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

// Keeps the device handle because tv_boot needs it as the parent when it attaches the video child.
void
t_attach(device_t, device_t self, void *)
{
	tv.dev = self;
}

// The private area is only a token int: the driver methods ignore their first argument and work on
// the globals instead. The four null slots leave out the optional methods, detach among them.
struct cfattach tvid_ca = {"tvid", {}, sizeof(int), DEV_PRIV_SEPARATE, t_match, t_attach,
	nullptr, nullptr, nullptr, nullptr};
// Unit -1 is the wildcard, so whichever tvid unit exists will do as the parent.
const struct cfparent videobus_pspec = {"videobus", "tvid", -1};
// The first entry is the root that tv_boot attaches by hand. The second is starred, so it can be
// cloned for the child, and its parent specification names tvid. The all-null entry ends the
// table.
struct cfdata tv_cfdata[] = {
	{"tvid", "tvid", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"video", "video", 0, FSTATE_STARRED, nullptr, 0, &videobus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// Minor 0 selects the first video unit. The tests call the device functions directly with this
// number, without going through a device switch.
const dev_t VIDEO0 = makedev(193, 0);

// Builds the world for a test: method tables, the kernel basics, the device tree, then the class
// on top. An explicit hw table takes precedence over the tuner flag; without one, the flag chooses
// between the tuner table and the plain camera.
void
tv_boot(bool tuner = false, const struct video_hw_if *hw = nullptr)
{
	camera_if.get_devname = tv_devname;
	camera_if.enum_format = tv_enum_format;
	camera_if.get_format = tv_get_format;
	camera_if.set_format = tv_set_format;
	camera_if.try_format = tv_set_format;
	camera_if.start_transfer = tv_start;
	camera_if.stop_transfer = tv_stop;
	camera_if.get_control_desc_group = tv_get_desc;
	camera_if.set_control_group = tv_set_ctl;
	// The copy must follow the camera assignments, since the tuner table is the camera plus six
	// more methods.
	tuner_if = camera_if;
	tuner_if.get_tuner = tv_get_tuner;
	tuner_if.set_tuner = tv_set_tuner;
	tuner_if.set_frequency = tv_set_frequency;
	tuner_if.enum_audio = tv_enum_audio;
	tuner_if.get_audio = tv_get_audio;
	tuner_if.set_audio = tv_set_audio;
	// The process and property setup come before autoconfiguration, which depends on them.
	proc_boot(false);
	prop_kern_init();
	config_init();
	// Order matters here: a driver has to be registered before its attachment, because the
	// attachment is looked up under the driver's name, and the configuration table must be in
	// place before the root is attached from it.
	KASSERT(config_cfdriver_attach(&tvid_cd) == 0);
	KASSERT(config_cfdriver_attach(&video_cd) == 0);
	KASSERT(config_cfattach_attach("tvid", &tvid_ca) == 0);
	KASSERT(config_cfattach_attach("video", &video_ca) == 0);
	KASSERT(config_cfdata_attach(tv_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&tv_cfdata[0]) != nullptr);
	if (hw == nullptr)
		hw = tuner ? &tuner_if : &camera_if;
	// Attaches the class below the root. tv.video is kept because push, deactivation and
	// detachment all need the handle.
	tv.video = video_attach_mi(hw, tv.dev);
	KASSERT(tv.video != nullptr);
}

// The open mode is passed per call. The default allows writing even if the test opened the device
// for reading only; the permission checks are reached by passing FREAD explicitly.
int
ioc(u_long cmd, void *rec, int flag = FREAD | FWRITE)
{
	return videoioctl(VIDEO0, cmd, rec, flag, curlwp);
}

// The count is copied back whatever the result, since the class writes into rb the number of
// buffers it really made: 1 becomes 2 and 100 becomes 32.
int
reqbufs(uint32_t n, uint32_t *got = nullptr)
{
	struct v4l2_requestbuffers rb = {n, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_MEMORY_MMAP, {}};
	const int error = ioc(VIDIOC_REQBUFS, &rb);
	if (got != nullptr)
		*got = rb.count;
	return error;
}

int
qbuf(uint32_t i)
{
	struct v4l2_buffer b;
	memset(&b, 0, sizeof(b));
	b.index = i;
	b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	b.memory = V4L2_MEMORY_MMAP;
	return ioc(VIDIOC_QBUF, &b);
}

// The record is cleared first, so every value a test reads afterwards was written by the class. No
// non-blocking flag is passed: whether an empty queue gives EAGAIN depends on the flag given at
// open, as the fuzz run expects.
int
dqbuf(struct v4l2_buffer *b)
{
	memset(b, 0, sizeof(*b));
	b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	b->memory = V4L2_MEMORY_MMAP;
	return ioc(VIDIOC_DQBUF, b);
}

// A frame number of -1 means the piece is unnumbered, so only eof can end its frame. With numbers,
// a change of number ends the frame as well.
void
push(const void *p, size_t n, int frameno, bool eof)
{
	struct video_payload pl = {(const uint8_t *)p, n, frameno, eof};
	video_submit_payload(tv.video, &pl);
}

int
stream_on()
{
	uint32_t type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	return ioc(VIDIOC_STREAMON, &type);
}

// Bytes read, or -error.
int
vread(void *b, size_t n)
{
	// One segment over the whole buffer, so the remaining count after the call tells how much was
	// moved.
	struct iovec iov = {b, n};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)n;
	uio.uio_rw = UIO_READ;
	// The I/O flags are 0 on purpose here; the EAGAIN results in the tests come from opening with
	// FNONBLOCK.
	const int error = videoread(VIDEO0, &uio, 0);
	// Negating the error keeps it apart from a byte count. Asking for 8192 with 7288 left over
	// gives 904.
	return error != 0 ? -error : (int)n - uio.uio_resid;
}

} // namespace

// Frames of 6000 bytes are rounded up to whole pages, so each buffer is 8192 long and buffer n
// starts at n times 8192. The limits are 2 and 32 buffers, and a pool may be replaced only while
// all its buffers are queued.
KTEST(video_buffers, counts_are_clamped_and_held_buffers_refuse_a_new_pool)
{
	tv_boot();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	uint32_t got = 0;
	KT_EXPECT_EQ(reqbufs(1, &got), 0);
	KT_EXPECT_EQ(got, 2u);
	struct v4l2_buffer b;
	memset(&b, 0, sizeof(b));
	b.index = 1;
	b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYBUF, &b), 0);
	KT_EXPECT_EQ(b.offset, 8192u);
	KT_EXPECT_EQ(b.length, 8192u);
	KT_EXPECT_EQ(b.flags, (uint32_t)V4L2_BUF_FLAG_MAPPED);
	KT_EXPECT_EQ(b.memory, 1u);
	b.index = 2;
	KT_EXPECT_EQ(ioc(VIDIOC_QUERYBUF, &b), EINVAL);
	// Freshly made buffers are held by nobody but are not queued either.
	KT_EXPECT_EQ(reqbufs(4), EBUSY);
	// With both buffers queued, the pool is entirely in the class's hands and the next request may
	// replace it.
	KT_EXPECT_EQ(qbuf(0), 0);
	KT_EXPECT_EQ(qbuf(1), 0);
	KT_EXPECT_EQ(reqbufs(100, &got), 0);
	KT_EXPECT_EQ(got, 32u);
	// Memory method 2 is not mmap and is refused, whatever the state of the pool.
	struct v4l2_requestbuffers rb = {4, V4L2_BUF_TYPE_VIDEO_CAPTURE, 2, {}};
	KT_EXPECT_EQ(ioc(VIDIOC_REQBUFS, &rb), EINVAL);
	// One buffer dequeued by the user keeps the pool as it is.
	for (uint32_t i = 0; i < 32; i++)
		KT_ASSERT_EQ(qbuf(i), 0);
	KT_ASSERT_EQ(stream_on(), 0);
	// The frame lands in buffer 0, the first queued. Dequeuing it puts one of the 32 buffers in
	// the user's hands, which is enough for the EBUSY below.
	push("abc", 3, -1, true);
	KT_ASSERT_EQ(dqbuf(&b), 0);
	KT_EXPECT_EQ(reqbufs(2), EBUSY);
	b.index = 31;
	KT_EXPECT_EQ(ioc(VIDIOC_QUERYBUF, &b), 0);
	KT_EXPECT_EQ(b.offset, 31u * 8192);
	// Close must stop a running stream itself; the test never sends STREAMOFF, yet the driver's
	// stop is counted once.
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(tv.stops, 1);
}

// A buffer may sit in the queue only once, whichever record layout was used to queue it. Index 0
// is refused before a pool exists and index 2 in a pool of two, so the range check follows the
// current pool.
KTEST(video_buffers, a_buffer_queued_twice_is_refused)
{
	tv_boot();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(qbuf(0), EINVAL);	// no buffers yet
	KT_ASSERT_EQ(reqbufs(2), 0);
	KT_EXPECT_EQ(qbuf(0), 0);
	KT_EXPECT_EQ(qbuf(0), EINVAL);
	KT_EXPECT_EQ(qbuf(2), EINVAL);
	// The older record, 32-bit seconds, reaches the same queue.
	struct v4l2_buffer50 o;
	memset(&o, 0, sizeof(o));
	o.index = 1;
	o.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	o.memory = V4L2_MEMORY_MMAP;
	KT_EXPECT_EQ(ioc(VIDIOC_QBUF50, &o), 0);
	KT_EXPECT_EQ(ioc(VIDIOC_QBUF50, &o), EINVAL);
	// Not streaming and nothing ready: a blocking dequeue does not sleep.
	struct v4l2_buffer b;
	KT_EXPECT_EQ(dqbuf(&b), EINVAL);
	KT_ASSERT_EQ(stream_on(), 0);
	push("xy", 2, -1, true);
	memset(&o, 0, sizeof(o));
	o.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	o.memory = V4L2_MEMORY_MMAP;
	KT_EXPECT_EQ(ioc(VIDIOC_DQBUF50, &o), 0);
	KT_EXPECT_EQ(o.bytesused, 2u);
	// After the dequeue the buffer is mapped and done but no longer queued.
	KT_EXPECT_EQ(o.flags, (uint32_t)(V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE));
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
}

// A frame takes its number when it ends, whether or not it found a buffer, so gaps in the sequence
// tell the user how many were lost. The two dropped frames take 0 and 1, which is why the first
// one delivered is number 2.
KTEST(video_frames, dropped_frames_still_take_sequence_numbers)
{
	tv_boot();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(reqbufs(2), 0);
	KT_ASSERT_EQ(stream_on(), 0);
	KT_EXPECT_EQ(tv.starts, 1);
	KT_EXPECT_EQ(stream_on(), 0);	// already on
	KT_EXPECT_EQ(tv.starts, 1);
	uint8_t px[3000];
	for (size_t i = 0; i < sizeof(px); i++)
		px[i] = (uint8_t)(i * 7);
	// No free buffer: two whole frames are dropped.
	push(px, 100, -1, true);
	push(px, 100, -1, true);
	KT_ASSERT_EQ(qbuf(0), 0);
	KT_ASSERT_EQ(qbuf(1), 0);
	// A numbered frame: the change of number ends it before the next
	// frame's data is stored; a piece that does not fit is skipped.
	push(px, 3000, 0, false);
	push(px, 2000, 0, false);
	// The number goes from 0 to 1, so the 3000 + 2000 = 5000 bytes so far are finished in buffer 0
	// and these 2000 open buffer 1.
	push(px + 1000, 2000, 1, false);
	// Only 8192 - 2000 = 6192 bytes are free, so this piece is left out whole, not cut. The frame
	// goes on, and the next single byte brings it to 2001.
	push(px, 8192, 1, false);
	push(px, 1, 1, true);
	struct v4l2_buffer b;
	KT_ASSERT_EQ(dqbuf(&b), 0);
	KT_EXPECT_EQ(b.sequence, 2u);
	KT_EXPECT_EQ(b.bytesused, 5000u);
	KT_EXPECT_EQ(b.index, 0u);
	KT_ASSERT_EQ(dqbuf(&b), 0);
	KT_EXPECT_EQ(b.sequence, 3u);
	KT_EXPECT_EQ(b.bytesused, 2001u);
	KT_EXPECT_EQ(b.index, 1u);
	// Stream off starts the numbers again.
	uint32_t type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	// A buffer type other than capture is refused and leaves the stream running, so the stop count
	// is still 1 after the valid request.
	uint32_t other = 2;
	KT_EXPECT_EQ(ioc(VIDIOC_STREAMOFF, &other), EINVAL);
	KT_EXPECT_EQ(ioc(VIDIOC_STREAMOFF, &type), 0);
	KT_EXPECT_EQ(tv.stops, 1);
	KT_ASSERT_EQ(qbuf(0), 0);
	KT_ASSERT_EQ(stream_on(), 0);
	push(px, 4, -1, true);
	KT_ASSERT_EQ(dqbuf(&b), 0);
	KT_EXPECT_EQ(b.sequence, 0u);
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
}

// The read path owns its buffers: a partly read frame stays at the head until it is used up, and
// then its buffer is queued again. A read ends at a frame boundary even if the caller asked for
// more.
KTEST(video_read, reads_continue_a_frame_and_never_mix_two)
{
	tv_boot();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FNONBLOCK, 0, curlwp), 0);
	uint8_t got[8192];
	// The first read makes four buffers and starts the stream.
	KT_EXPECT_EQ(vread(got, sizeof(got)), -EAGAIN);
	KT_EXPECT_EQ(tv.starts, 1);
	uint8_t a[5000], c[300];
	// Mixing in the high part of the index makes the 256-byte blocks differ. Offset 0 holds 0
	// while offset 4096 holds 16, so data taken from the wrong page fails the comparison.
	for (size_t i = 0; i < sizeof(a); i++)
		a[i] = (uint8_t)(i ^ (i >> 8));
	memset(c, 0xcc, sizeof(c));
	// A frame spanning two pages, an empty frame, and a short one.
	push(a, 4000, -1, false);
	push(a + 4000, 1000, -1, true);
	push(nullptr, 0, -1, true);
	push(c, sizeof(c), -1, true);
	// Takes one page of the 5000-byte frame; the other 904 bytes must come from the next read,
	// even though that one has room for the following frame as well.
	KT_EXPECT_EQ(vread(got, 4096), 4096);
	KT_EXPECT(memcmp(got, a, 4096) == 0);
	KT_EXPECT_EQ(vread(got, sizeof(got)), 904);
	KT_EXPECT(memcmp(got, a + 4096, 904) == 0);
	// The empty frame is passed over.
	KT_EXPECT_EQ(vread(got, sizeof(got)), 300);
	KT_EXPECT(memcmp(got, c, 300) == 0);
	KT_EXPECT_EQ(vread(got, sizeof(got)), -EAGAIN);
	// With the frames used up nothing is ready. After the next push only POLLIN is reported,
	// though POLLOUT was asked for too.
	KT_EXPECT_EQ(videopoll(VIDEO0, POLLIN | POLLOUT, curlwp), 0);
	push(c, 10, -1, true);
	KT_EXPECT_EQ(videopoll(VIDEO0, POLLIN | POLLOUT, curlwp), POLLIN);
	KT_EXPECT_EQ(videowrite(VIDEO0, nullptr, 0), ENXIO);
	// The read path's buffers all stay queued, so the mmap method may
	// take over; read then refuses.
	KT_EXPECT_EQ(reqbufs(2), 0);
	// Once the pool belongs to the mmap method, read gets EBUSY instead of taking frames from it.
	KT_EXPECT_EQ(vread(got, 10), -EBUSY);
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD, 0, curlwp), 0);
	// Close left method none: a read chooses the read method again.
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FNONBLOCK, 0, curlwp), 0);
	KT_EXPECT_EQ(vread(got, 10), -EAGAIN);
	push(c, 20, -1, true);
	KT_EXPECT_EQ(vread(got, sizeof(got)), 20);
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD, 0, curlwp), 0);
}

// The plain camera table has no input, standard, audio, tuner or control-reading methods. For some
// of these the class invents an answer, for others it returns ENOTTY or EINVAL, and this test
// fixes which is which.
KTEST(video_ioctl, capability_and_the_answers_for_missing_methods)
{
	tv_boot();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD, 0, curlwp), 0);
	struct v4l2_capability cap;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYCAP, &cap), 0);
	KT_EXPECT_EQ(cap.capabilities, 0x05000001u);
	KT_EXPECT_EQ(cap.version, 0x00060105u);
	KT_EXPECT_STREQ(cap.driver, "tvid");
	KT_EXPECT_STREQ(cap.card, "Test Camera");
	KT_EXPECT_STREQ(cap.bus_info, "");
	// Prefilled with 77 to show that the class really writes the 0 it reports. With no method for
	// setting a standard, 0 is accepted and anything else refused.
	uint64_t std = 77;
	KT_EXPECT_EQ(ioc(VIDIOC_G_STD, &std), 0);
	KT_EXPECT_EQ(std, 0u);
	std = 0x1000;
	KT_EXPECT_EQ(ioc(VIDIOC_S_STD, &std), EINVAL);
	std = 0;
	KT_EXPECT_EQ(ioc(VIDIOC_S_STD, &std), 0);
	struct v4l2_standard s;
	memset(&s, 0, sizeof(s));
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMSTD, &s), 0);
	KT_EXPECT_STREQ(s.name, "webcam");
	s.index = 1;
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMSTD, &s), EINVAL);
	struct v4l2_input in;
	// Filled with ones so that a field the class forgets to write would show up. Only the index is
	// a real input here.
	memset(&in, 0xff, sizeof(in));
	in.index = 0;
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMINPUT, &in), 0);
	KT_EXPECT_STREQ(in.name, "Camera");
	KT_EXPECT_EQ(in.type, 2u);
	KT_EXPECT_EQ(in.status, 0u);
	in.index = 1;
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMINPUT, &in), EINVAL);
	uint32_t idx = 5;
	KT_EXPECT_EQ(ioc(VIDIOC_G_INPUT, &idx), 0);
	KT_EXPECT_EQ(idx, 0u);
	idx = 1;
	KT_EXPECT_EQ(ioc(VIDIOC_S_INPUT, &idx), EINVAL);
	struct v4l2_audio au;
	memset(&au, 0, sizeof(au));
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMAUDIO, &au), ENOTTY);
	struct v4l2_tuner tu;
	memset(&tu, 0, sizeof(tu));
	KT_EXPECT_EQ(ioc(VIDIOC_G_TUNER, &tu), ENOTTY);
	struct v4l2_frequency fr;
	memset(&fr, 0, sizeof(fr));
	// Type 2 is the accepted one, so the ENOTTY comes from the missing method; a wrong type would
	// give EINVAL, as the tuner test shows.
	fr.type = 2;
	KT_EXPECT_EQ(ioc(VIDIOC_S_FREQUENCY, &fr), ENOTTY);
	struct v4l2_control ctl = {0x980900, 0};
	KT_EXPECT_EQ(ioc(VIDIOC_G_CTRL, &ctl), EINVAL);	// no get method
	KT_EXPECT_EQ(ioc(0xc0045699, &idx), EINVAL);
	// Requests that change state need a writable descriptor.
	struct v4l2_format vf;
	memset(&vf, 0, sizeof(vf));
	// Write permission is checked on the flag of the call, before the request's contents matter:
	// the record is all zeroes and has no valid type.
	KT_EXPECT_EQ(ioc(VIDIOC_S_FMT, &vf, FREAD), EPERM);
	ctl.value = 4;
	KT_EXPECT_EQ(ioc(VIDIOC_S_CTRL, &ctl, FREAD), EPERM);
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD, 0, curlwp), 0);
}

// With tuner and audio methods in the table the capability word gains 0x30000 over the plain
// camera's.
KTEST(video_ioctl, formats_controls_and_the_tuner_range)
{
	tv_boot(true);
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	struct v4l2_capability cap;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYCAP, &cap), 0);
	KT_EXPECT_EQ(cap.capabilities, 0x05030001u);
	// Formats: names, codes, the compressed flag, an unknown number.
	const struct {
		// The codes store their characters lowest byte first: 0x56595559 reads Y, U, Y, V. The
		// last row is what the driver's number 42 turns into.
		const char *name;
		uint32_t code, flags;
	} fmts[] = {{"YUYV", 0x56595559, 0}, {"MJPEG", 0x47504a4d, 1}, {"Unknown", 0, 1}};
	for (uint32_t i = 0; i < 3; i++) {
		struct v4l2_fmtdesc fd;
		memset(&fd, 0, sizeof(fd));
		fd.index = i;
		fd.type = 1;
		KT_ASSERT_EQ(ioc(VIDIOC_ENUM_FMT, &fd), 0);
		KT_EXPECT_STREQ(fd.description, fmts[i].name);
		KT_EXPECT_EQ(fd.pixelformat, fmts[i].code);
		KT_EXPECT_EQ(fd.flags, fmts[i].flags);
	}
	struct v4l2_fmtdesc fd;
	memset(&fd, 0, sizeof(fd));
	fd.type = 2;
	KT_EXPECT_EQ(ioc(VIDIOC_ENUM_FMT, &fd), EINVAL);
	struct v4l2_format vf;
	memset(&vf, 0, sizeof(vf));
	vf.type = 1;
	KT_ASSERT_EQ(ioc(VIDIOC_G_FMT, &vf), 0);
	KT_EXPECT_EQ(vf.fmt.pix.pixelformat, 0x56595559u);
	KT_EXPECT_EQ(vf.fmt.pix.sizeimage, FRAME);
	KT_EXPECT_EQ(vf.fmt.pix.colorspace, 1u);
	KT_EXPECT_EQ(vf.fmt.pix.field, 1u);
	// A set format the driver adjusts sizes the next pool.
	vf.fmt.pix.bytesperline = 2000;
	vf.fmt.pix.height = 5;
	// The 1 must not survive: the driver answers 2000 * 5 = 10000, and the next pool rounds that
	// up to three pages, 12288.
	vf.fmt.pix.sizeimage = 1;
	KT_ASSERT_EQ(ioc(VIDIOC_S_FMT, &vf), 0);
	KT_EXPECT_EQ(vf.fmt.pix.sizeimage, 10000u);
	KT_ASSERT_EQ(reqbufs(2), 0);
	struct v4l2_buffer b;
	memset(&b, 0, sizeof(b));
	b.index = 1;
	b.type = 1;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYBUF, &b), 0);
	KT_EXPECT_EQ(b.length, 12288u);
	// Controls: brightness is the class's 17; the driver's description.
	struct v4l2_queryctrl q;
	memset(&q, 0, sizeof(q));
	q.id = 0x980900;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYCTRL, &q), 0);
	KT_EXPECT_STREQ(q.name, "Brightness");
	KT_EXPECT_EQ(q.type, 1u);
	KT_EXPECT_EQ(q.minimum, -10);
	KT_EXPECT_EQ(q.default_value, 3);
	KT_EXPECT_EQ(q.flags, 0u);
	// Id 0x980913 maps to 19, and the class uses that number for both the control and its group.
	struct v4l2_control ctl = {0x980913, -5};
	KT_ASSERT_EQ(ioc(VIDIOC_S_CTRL, &ctl), 0);
	KT_EXPECT_EQ(tv.last_set.control_id, 19);
	KT_EXPECT_EQ(tv.last_set.group_id, 19);
	KT_EXPECT_EQ(tv.last_set.value, -5);
	// The mapping is a table, not an offset: neighbouring ids land on unrelated numbers and some
	// give 0. Ids outside the mapped run fall through to their low 16 bits, as 0x12345678 gives
	// 0x5678. The last row shows that the top byte does not disturb a mapped id.
	const struct {
		uint32_t v4l2;
		uint16_t ours;
	} ids[] = {{0x980901, 18}, {0x98090b, 17}, {0x980911, 3}, {0x98091c, 16},
		{0x980905, 0}, {0x98090a, 0}, {0x980916, 0}, {0x980917, 0}, {0x980904, 0x0904},
		{0x98091d, 0x091d}, {0x9808ff, 0x08ff}, {0x12345678, 0x5678}, {0xff98091b, 24}};
	for (const auto &c : ids)
		KT_EXPECT_EQ(v4l2id_to_control_id(c.v4l2), c.ours);
	// The tuner: its range bounds a frequency, its modes convert.
	struct v4l2_tuner tu;
	memset(&tu, 0, sizeof(tu));
	KT_ASSERT_EQ(ioc(VIDIOC_G_TUNER, &tu), 0);
	KT_EXPECT_STREQ(tu.name, "tuner");
	KT_EXPECT_EQ(tu.rangelow, 1000u);
	KT_EXPECT_EQ(tu.capability, 0x10u);
	KT_EXPECT_EQ(tu.audmode, 4u);
	struct v4l2_frequency fr;
	memset(&fr, 0, sizeof(fr));
	fr.type = 2;
	// Below the range and then above it: both requests succeed, and the driver sees the nearest
	// bound instead of the value asked for.
	fr.frequency = 10;
	KT_ASSERT_EQ(ioc(VIDIOC_S_FREQUENCY, &fr), 0);
	KT_EXPECT_EQ(tv.freq.frequency, 1000u);
	fr.frequency = 99999;
	KT_ASSERT_EQ(ioc(VIDIOC_S_FREQUENCY, &fr), 0);
	KT_EXPECT_EQ(tv.freq.frequency, 2000u);
	fr.type = 1;
	KT_EXPECT_EQ(ioc(VIDIOC_S_FREQUENCY, &fr), EINVAL);
	struct v4l2_audio au;
	memset(&au, 0, sizeof(au));
	KT_ASSERT_EQ(ioc(VIDIOC_ENUMAUDIO, &au), 0);
	KT_EXPECT_STREQ(au.name, "line");
	KT_EXPECT_EQ(au.capability, 1u);
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
}

// Deactivation leaves the device in place but dead: calls answer EIO or POLLHUP. Only after the
// detach, forced here while the first open was never closed, is the unit gone and open returns
// ENXIO. The pool is made first so that the failing mmap is not merely for lack of buffers.
KTEST(video_detach, a_deactivated_device_answers_eio)
{
	tv_boot();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(reqbufs(2), 0);
	KT_EXPECT_EQ(config_deactivate(tv.video), 0);
	uint32_t type = 1;
	KT_EXPECT_EQ(ioc(VIDIOC_STREAMON, &type), EIO);
	KT_EXPECT_EQ(videopoll(VIDEO0, POLLIN, curlwp), POLLHUP);
	KT_EXPECT_EQ(videommap(VIDEO0, 0, 0), (paddr_t)-1);
	KT_EXPECT_EQ(videoopen(VIDEO0, FREAD, 0, curlwp), EIO);
	KT_EXPECT_EQ(config_detach(tv.video, DETACH_FORCE), 0);
	KT_EXPECT_EQ(videoopen(VIDEO0, FREAD, 0, curlwp), ENXIO);
}

namespace {

// The frame rules kept apart from the class, for the bounded fuzz run:
// buffers are indices, their expected bytes are held here.
constexpr uint32_t MBUFS = 8, MLEN = 8192;

// An index is in fill, in ready, or in neither while the user holds it, and never in two places.
// That keeps both queues within MBUFS entries without a bounds check.
struct fmodel {
	// Number of the frame being built, or the number expected next once a frame has ended;
	// negative when it is not numbered.
	int frameno;
	// Set when a piece found no buffer. The rest of that frame is then lost too, even if a buffer
	// is queued before it ends.
	bool drop;
	uint32_t sequence;
	// Both queues are oldest first. The head of fill is the buffer that pieces go into.
	uint32_t fill[MBUFS], nfill, ready[MBUFS], nready;
	// Indexed by buffer, not by queue position, so the values stay readable after the index is
	// popped and until fm_queue clears them.
	uint32_t used[MBUFS], seq[MBUFS], nread[MBUFS];
	uint8_t bytes[MBUFS][MLEN];
} fm;

// A fixed seed makes every run take the same path, so an operation number in a failure message can
// be reached again.
uint32_t fseed = 0x3c6ef372;

// A linear congruential step modulo 2^32. The low 8 bits are thrown away because they repeat with
// very short periods, and callers take remainders by 2, 4 and 8, which look at just those bits.
uint32_t
frnd()
{
	fseed = fseed * 1664525u + 1013904223u;
	return fseed >> 8;
}

// Stopping the stream numbers from 0 again but leaves a frame being
// dropped to its end.
void
fm_reset()
{
	// Has to be read before the memset wipes it.
	const bool drop = fm.drop;
	memset(&fm, 0, sizeof(fm));
	// Zero would be a valid frame number and would make the first piece numbered 1 end a frame
	// that never began.
	fm.frameno = -1;
	fm.drop = drop;
}

// Clearing the counts here is what empties a recycled buffer. The caller must make sure the index
// is not already queued, since nothing checks for it.
void
fm_queue(uint32_t i)
{
	fm.used[i] = fm.nread[i] = 0;
	fm.fill[fm.nfill++] = i;
}

// Removes the head by shifting the rest down. The count is decremented inside the size expression,
// so with three entries two are moved. It must not be called on an empty queue: the unsigned count
// would wrap.
uint32_t
fm_pop(uint32_t *q, uint32_t *n)
{
	const uint32_t i = q[0];
	memmove(q, q + 1, --*n * sizeof(*q));
	return i;
}

// Ends the current frame. A dropped one uses up no buffer, but the sequence number advances either
// way.
void
fm_done()
{
	if (fm.drop) {
		fm.drop = false;
	} else if (fm.nfill > 0) {
		const uint32_t i = fm_pop(fm.fill, &fm.nfill);
		fm.seq[i] = fm.sequence;
		fm.ready[fm.nready++] = i;
	}
	// Guesses the next number, as numbers alternate between 0 and 1. After frame 0 ends by eof, a
	// piece numbered 1 simply opens the next frame, while another 0 ends an empty frame first. An
	// unnumbered -1 becomes -2, still negative, so it never triggers the comparison in fm_push.
	fm.frameno ^= 1;
	fm.sequence++;
}

// One random piece into both the class and the model.
void
fm_push()
{
	// Larger than a buffer, so some pieces cannot fit even into an empty one.
	static uint8_t piece[9000];
	// A quarter of the pieces range up to 8999 bytes and the rest stay below 1500, so frames of
	// many pieces and oversized pieces both occur often.
	size_t n = frnd() % 4 == 0 ? frnd() % sizeof(piece) : frnd() % 1500;
	// Now and then exactly the room left in the buffer being filled.
	if (frnd() % 8 == 0 && fm.nfill > 0)
		n = MLEN - fm.used[fm.fill[0]];
	for (size_t i = 0; i < n; i++)
		piece[i] = (uint8_t)frnd();
	const int frameno = frnd() % 8 == 0 ? -1 : (int)(frnd() % 2);
	const bool eof = frnd() % 4 == 0;
	// The class goes first, but the model below uses only its own state, so a mistake in the class
	// cannot leak into the expectation.
	push(n > 0 ? piece : nullptr, n, frameno, eof);

	// The old frame must be closed before the new piece is stored, or its bytes would be added to
	// the wrong buffer. Going from unnumbered to numbered does not end a frame, because the stored
	// number is negative.
	if (fm.frameno >= 0 && fm.frameno != frameno)
		fm_done();
	fm.frameno = frameno;
	if (fm.drop || fm.nfill == 0) {
		fm.drop = true;
	} else if (n > 0) {
		const uint32_t i = fm.fill[0];
		// All or nothing: a piece of 3000 bytes with 2000 free is skipped without marking the
		// frame as dropped, and a later, smaller piece may still be added.
		if (MLEN - fm.used[i] >= n) {
			memcpy(fm.bytes[i] + fm.used[i], piece, n);
			fm.used[i] += (uint32_t)n;
		}
	}
	if (eof)
		fm_done();
}

// What a read of n bytes returns, and its bytes in out.
int
fm_read(uint8_t *out, size_t n)
{
	for (;;) {
		if (fm.nready == 0)
			return -EAGAIN;
		const uint32_t i = fm.ready[0];
		// An empty frame has nothing to return, so its buffer goes back to be filled and the next
		// one is tried. Returning 0 here would look like end of file.
		if (fm.used[i] == 0) {
			fm_queue(fm_pop(fm.ready, &fm.nready));
			continue;
		}
		const uint32_t k = MIN(fm.used[i] - fm.nread[i], (uint32_t)n);
		memcpy(out, fm.bytes[i] + fm.nread[i], k);
		fm.nread[i] += k;
		// Recycle only when the last byte is taken; a partly read frame stays at the head with
		// nread remembering the place. The length to return was computed earlier, since fm_queue
		// clears the counts.
		if (fm.nread[i] == fm.used[i])
			fm_queue(fm_pop(fm.ready, &fm.nready));
		return (int)k;
	}
}

} // namespace

// Runs the same random operations against the class and the model and compares every result. It
// gives up after five mismatches, since one divergence usually makes all later answers differ.
KTEST(video_fuzz, random_payload_sequences_build_the_frames_a_model_expects)
{
	tv_boot();
	ktest_console_to_host();
	static uint8_t got[9000], want[9000];
	int bad = 0;

	// The read path: four buffers queued in order by the first read.
	fm_reset();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FNONBLOCK, 0, curlwp), 0);
	// This read fails but is needed: it creates the four buffers and starts the stream. The loop
	// after it puts the model in the same state.
	KT_ASSERT_EQ(vread(got, 1), -EAGAIN);
	for (uint32_t i = 0; i < 4; i++)
		fm_queue(i);
	for (int op = 0; op < 6000 && bad < 5; op++) {
		// Five operations in eight are pushes, so the queues run both full and empty in the course
		// of the run.
		if (frnd() % 8 < 5) {
			fm_push();
			continue;
		}
		// From 1 to 9000 bytes: never an empty read, and sometimes more than a whole buffer holds.
		const size_t n = 1 + frnd() % sizeof(got);
		const int w = fm_read(want, n), g = vread(got, n);
		if (g != w || (w > 0 && memcmp(got, want, (size_t)w) != 0)) {
			printf("read op %d of %d: got %d, want %d\n", op, (int)n, g, w);
			bad++;
		}
	}
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD, 0, curlwp), 0);

	// The mmap path: random counts of buffers, queued and dequeued at
	// random between the pieces.
	for (int round = 0; round < 4 && bad < 5; round++) {
		// Matches the close before it, which stops the stream; a frame being dropped at that point
		// is carried over into the new round.
		fm_reset();
		KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE | FNONBLOCK, 0, curlwp), 0);
		// Gives 2 to 8. Fewer would be raised to 2 by the class and more would overrun the model's
		// arrays, so the count granted must equal the one asked for.
		const uint32_t nb = 2 + frnd() % (MBUFS - 1);
		uint32_t count = 0;
		KT_ASSERT_EQ(reqbufs(nb, &count), 0);
		KT_ASSERT_EQ(count, nb);
		// Marks the buffers the test has dequeued and not yet given back, which is the third place
		// an index can be besides the model's two queues.
		bool held[MBUFS] = {};
		for (uint32_t i = 0; i < nb; i++) {
			KT_ASSERT_EQ(qbuf(i), 0);
			fm_queue(i);
		}
		KT_ASSERT_EQ(stream_on(), 0);
		for (int op = 0; op < 3000 && bad < 5; op++) {
			const uint32_t r = frnd() % 8;
			if (r < 5) {
				fm_push();
			} else if (r < 7) {
				struct v4l2_buffer b;
				const int g = dqbuf(&b);
				if (fm.nready == 0) {
					if (g != EAGAIN) {
						printf("dqbuf op %d: %d, none ready\n", op, g);
						bad++;
					}
					continue;
				}
				const uint32_t i = fm_pop(fm.ready, &fm.nready);
				held[i] = true;
				// The popped index still has its length and sequence in the model, as only queuing
				// clears them.
				if (g != 0 || b.index != i || b.bytesused != fm.used[i] ||
				    b.sequence != fm.seq[i]) {
					printf("dqbuf op %d: %d index %u used %u seq %u, want %u %u %u\n", op,
					    g, b.index, b.bytesused, b.sequence, i, fm.used[i], fm.seq[i]);
					bad++;
				}
			} else {
				// A held buffer goes back; one still queued is refused.
				const uint32_t i = frnd() % nb;
				const int g = qbuf(i);
				if (g != (held[i] ? 0 : EINVAL)) {
					printf("qbuf op %d of %u: %d\n", op, i, g);
					bad++;
				}
				// The model follows its own view of who holds the buffer, not the class's answer,
				// so a wrong answer is reported without being copied.
				if (held[i]) {
					held[i] = false;
					fm_queue(i);
				}
			}
		}
		KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	}
	KT_EXPECT_EQ(bad, 0);
}

// A card with every method: inputs, standards, audio, tuner, frequency and
// controls cross the class field by field, both ways.
KTEST(video_ioctl, a_full_card_converts_every_field_both_ways)
{
	static struct video_hw_if card_if;
	// Starts from an empty table; enum_audio, try_format and set_control_group stay null. The
	// missing audio enumeration is tested below as ENOTTY.
	card_if = {};
	card_if.get_devname = tv_devname;
	card_if.get_businfo = card_businfo;
	card_if.enum_format = tv_enum_format;
	card_if.get_format = tv_get_format;
	card_if.set_format = tv_set_format;
	card_if.start_transfer = tv_start;
	card_if.stop_transfer = tv_stop;
	card_if.enum_input = card_enum_input;
	card_if.get_input = card_get_input;
	card_if.set_input = card_set_input;
	card_if.enum_standard = card_enum_standard;
	card_if.get_standard = card_get_standard;
	card_if.set_standard = card_set_standard;
	card_if.get_audio = card_get_audio;
	card_if.set_audio = card_set_audio;
	card_if.get_tuner = card_get_tuner;
	card_if.set_tuner = card_set_tuner;
	card_if.get_frequency = card_get_frequency;
	card_if.set_frequency = tv_set_frequency;
	card_if.get_control_group = card_get_ctl;
	card_if.get_control_desc_group = card_get_desc;
	// Clears what the card recorded before the class is attached, so calls made during attachment
	// would be seen as well.
	memset(&card, 0, sizeof(card));
	tv_boot(false, &card_if);
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	struct v4l2_capability cap;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYCAP, &cap), 0);
	KT_EXPECT_STREQ(cap.bus_info, "usb:3.1");

	// Inputs: the caller's record reaches the driver converted, the
	// answer comes back converted, each status bit on its own.
	const struct {
		uint32_t v4l2_type, ours_type;
	} types[] = {{1, VIDEO_INPUT_TYPE_TUNER}, {2, VIDEO_INPUT_TYPE_BASEBAND}};
	for (const auto &t : types) {
		struct v4l2_input in;
		memset(&in, 0, sizeof(in));
		in.index = 0;
		in.type = t.v4l2_type;
		in.audioset = 9;
		in.tuner = 4;
		in.std = 0x55;
		// All five known status bits together; the driver must see them packed into 0x1f.
		in.status = 0x1000107;
		KT_ASSERT_EQ(ioc(VIDIOC_ENUMINPUT, &in), 0);
		KT_EXPECT_EQ(card.in_seen.type, t.ours_type);
		KT_EXPECT_EQ(card.in_seen.audiomask, 9u);
		KT_EXPECT_EQ(card.in_seen.tuner_index, 4u);
		KT_EXPECT_EQ(card.in_seen.standards, 0x55u);
		KT_EXPECT_EQ(card.in_seen.status, 0x1fu);
	}
	const struct {
		uint32_t ours, v4l2;
	} status[] = {{0, 0}, {VIDEO_STATUS_NO_POWER, 0x1}, {VIDEO_STATUS_NO_SIGNAL, 0x2},
		{VIDEO_STATUS_NO_COLOR, 0x4}, {VIDEO_STATUS_NO_HLOCK, 0x100},
		{VIDEO_STATUS_MACROVISION, 0x1000000}, {0x1f, 0x1000107}};
	for (const auto &c : status) {
		for (uint32_t i = 0; i < 2; i++) {
			card.in_status = c.ours;
			struct v4l2_input in;
			// Filled with 0xee so that fields the class leaves unwritten cannot pass for correct
			// ones. Both inputs run through every status value.
			memset(&in, 0xee, sizeof(in));
			in.index = i;
			KT_ASSERT_EQ(ioc(VIDIOC_ENUMINPUT, &in), 0);
			KT_EXPECT_EQ(in.index, i);
			KT_EXPECT_STREQ(in.name, i == 0 ? "Television" : "Composite");
			KT_EXPECT_EQ(in.type, i == 0 ? 1u : 2u);
			KT_EXPECT_EQ(in.audioset, 3u);
			KT_EXPECT_EQ(in.tuner, 7u);
			KT_EXPECT_EQ(in.std, (uint64_t)VIDEO_STD_NTSC_M);
			KT_EXPECT_EQ(in.status, c.v4l2);
		}
	}
	struct v4l2_input in;
	memset(&in, 0, sizeof(in));
	in.index = 2;
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMINPUT, &in), EINVAL);
	uint32_t idx = 9;
	KT_EXPECT_EQ(ioc(VIDIOC_G_INPUT, &idx), 0);
	KT_EXPECT_EQ(idx, 1u);
	idx = 1;
	KT_EXPECT_EQ(ioc(VIDIOC_S_INPUT, &idx), 0);
	KT_EXPECT_EQ(card.in_set.index, 1u);
	idx = 5;
	KT_EXPECT_EQ(ioc(VIDIOC_S_INPUT, &idx), EINVAL);
	KT_EXPECT_EQ(card.in_set.index, 5u);
	idx = 0;
	// A marker no request uses. It must still be there after the refused call, which shows the
	// driver was not asked.
	card.in_set.index = 77;
	KT_EXPECT_EQ(ioc(VIDIOC_S_INPUT, &idx, FREAD), EPERM);
	KT_EXPECT_EQ(card.in_set.index, 77u);

	// Standards: NTSC-M by its timing, anything else unknown.
	uint64_t std = 0;
	KT_EXPECT_EQ(ioc(VIDIOC_G_STD, &std), 0);
	KT_EXPECT_EQ(std, (uint64_t)VIDEO_STD_NTSC_M);
	// An id the class does not know is not refused but passed on as 0, the same as asking for
	// none.
	const struct {
		uint64_t set;
		uint32_t driver;
	} sets[] = {{VIDEO_STD_NTSC_M, VIDEO_STD_NTSC_M}, {0x2000, 0}, {0, 0}};
	for (const auto &c : sets) {
		std = c.set;
		// Reset each time, so a skipped driver call could not pass with the value of the previous
		// row.
		card.std_set = 99;
		KT_EXPECT_EQ(ioc(VIDIOC_S_STD, &std), 0);
		KT_EXPECT_EQ(card.std_set, c.driver);
	}
	std = VIDEO_STD_NTSC_M;
	const int sets_before = card.std_sets;
	KT_EXPECT_EQ(ioc(VIDIOC_S_STD, &std, FREAD), EPERM);
	KT_EXPECT_EQ(card.std_sets, sets_before);
	struct v4l2_standard s;
	memset(&s, 0, sizeof(s));
	s.id = VIDEO_STD_NTSC_M;
	KT_ASSERT_EQ(ioc(VIDIOC_ENUMSTD, &s), 0);
	KT_EXPECT_EQ(card.enum_std_in, VIDEO_STD_NTSC_M);
	KT_EXPECT_EQ(s.id, (uint64_t)VIDEO_STD_NTSC_M);
	KT_EXPECT_STREQ(s.name, "NTSC-M");
	// The numerator and denominator give the time per frame, 1001/30000 of a second.
	KT_EXPECT_EQ(s.numerator, 1001u);
	KT_EXPECT_EQ(s.denominator, 30000u);
	KT_EXPECT_EQ(s.framelines, 525u);
	memset(&s, 0, sizeof(s));
	s.index = 1;
	s.id = 0x2000;
	KT_ASSERT_EQ(ioc(VIDIOC_ENUMSTD, &s), 0);
	KT_EXPECT_EQ(card.enum_std_in, 0u);
	KT_EXPECT_EQ(s.id, 0u);
	KT_EXPECT_STREQ(s.name, "Unknown");
	KT_EXPECT_EQ(s.framelines, 0u);
	s.index = 2;
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMSTD, &s), EINVAL);

	// Audio: capability and mode bits each way; no enumeration method.
	struct v4l2_audio au;
	memset(&au, 0xee, sizeof(au));
	KT_ASSERT_EQ(ioc(VIDIOC_G_AUDIO, &au), 0);
	KT_EXPECT_EQ(au.index, 2u);
	KT_EXPECT_STREQ(au.name, "tv sound");
	KT_EXPECT_EQ(au.capability, 3u);
	KT_EXPECT_EQ(au.mode, 1u);
	KT_EXPECT_EQ(ioc(VIDIOC_ENUMAUDIO, &au), ENOTTY);
	// Only the two low capability bits cross, so 0xff gives 3 and 4 gives 0. For the mode only the
	// lowest bit counts and becomes 2: mode 3 gives 2, mode 2 gives 0.
	const struct {
		uint32_t cap, mode, caps, flags;
	} aus[] = {{0xff, 1, 3, 2}, {4, 0, 0, 0}, {1, 2, 1, 0}, {2, 3, 2, 2}};
	for (const auto &c : aus) {
		memset(&au, 0, sizeof(au));
		au.index = 1;
		strlcpy(au.name, "in", sizeof(au.name));
		au.capability = c.cap;
		au.mode = c.mode;
		KT_ASSERT_EQ(ioc(VIDIOC_S_AUDIO, &au), 0);
		KT_EXPECT_EQ(card.au_seen.index, 1u);
		KT_EXPECT_STREQ(card.au_seen.name, "in");
		KT_EXPECT_EQ(card.au_seen.caps, c.caps);
		KT_EXPECT_EQ(card.au_seen.flags, c.flags);
	}
	card.au_seen.index = 42;
	KT_EXPECT_EQ(ioc(VIDIOC_S_AUDIO, &au, FREAD), EPERM);
	KT_EXPECT_EQ(card.au_seen.index, 42u);

	// The tuner's audio modes and capability bits, both directions.
	const struct {
		uint32_t v4l2, ours;
	} modes[] = {{0, 1}, {1, 2}, {2, 8}, {3, 4}, {4, 12}};
	for (const auto &m : modes) {
		card.tu_mode = m.ours;
		struct v4l2_tuner tu;
		memset(&tu, 0, sizeof(tu));
		tu.audmode = 0xee;
		KT_ASSERT_EQ(ioc(VIDIOC_G_TUNER, &tu), 0);
		KT_EXPECT_EQ(tu.audmode, m.v4l2);
		KT_EXPECT_EQ(tu.capability, 0x70u);
		KT_EXPECT_EQ(tu.rangelow, 100u);
		KT_EXPECT_EQ(tu.rangehigh, 900u);
		KT_EXPECT_EQ(tu.signal, -3);
		KT_EXPECT_EQ(tu.afc, 5);
		// The record is cleared and reused for the other direction, so nothing from the answer
		// above can satisfy the checks on the request.
		memset(&tu, 0, sizeof(tu));
		tu.index = 3;
		strlcpy(tu.name, "t", sizeof(tu.name));
		tu.audmode = m.v4l2;
		tu.capability = 0x10;
		tu.rangelow = 11;
		tu.rangehigh = 22;
		tu.signal = 6;
		tu.afc = -6;
		KT_ASSERT_EQ(ioc(VIDIOC_S_TUNER, &tu), 0);
		KT_EXPECT_EQ(card.tu_seen.mode, m.ours);
		KT_EXPECT_EQ(card.tu_seen.caps, 2u);
		KT_EXPECT_EQ(card.tu_seen.index, 3u);
		KT_EXPECT_STREQ(card.tu_seen.name, "t");
		KT_EXPECT_EQ(card.tu_seen.freq_lo, 11u);
		KT_EXPECT_EQ(card.tu_seen.freq_hi, 22u);
		KT_EXPECT_EQ(card.tu_seen.signal, 6);
		KT_EXPECT_EQ(card.tu_seen.afc, -6);
	}
	// Here too the order is crossed: 0x20 becomes 8 and 0x40 becomes 4. The last row sets every
	// other low bit and must give nothing.
	const uint32_t caps[][2] = {{0x10, 2}, {0x40, 4}, {0x20, 8}, {0x70, 14}, {0x8f, 0}};
	for (const auto &c : caps) {
		struct v4l2_tuner tu;
		memset(&tu, 0, sizeof(tu));
		tu.capability = c[0];
		KT_ASSERT_EQ(ioc(VIDIOC_S_TUNER, &tu), 0);
		KT_EXPECT_EQ(card.tu_seen.caps, c[1]);
	}
	struct v4l2_tuner tu;
	memset(&tu, 0, sizeof(tu));
	card.tu_seen.index = 42;
	KT_EXPECT_EQ(ioc(VIDIOC_S_TUNER, &tu, FREAD), EPERM);
	KT_EXPECT_EQ(card.tu_seen.index, 42u);

	// The frequency as the driver reads it back.
	struct v4l2_frequency fr;
	memset(&fr, 0, sizeof(fr));
	fr.tuner = 4;
	KT_ASSERT_EQ(ioc(VIDIOC_G_FREQUENCY, &fr), 0);
	KT_EXPECT_EQ(fr.tuner, 5u);
	KT_EXPECT_EQ(fr.type, 2u);
	KT_EXPECT_EQ(fr.frequency, 555u);
	memset(&fr, 0, sizeof(fr));
	fr.type = 2;
	// Lies within the card's range of 100 to 900, so it has to arrive unchanged.
	fr.frequency = 800;
	KT_EXPECT_EQ(ioc(VIDIOC_S_FREQUENCY, &fr, FREAD), EPERM);
	tv.freq.frequency = 0;
	KT_ASSERT_EQ(ioc(VIDIOC_S_FREQUENCY, &fr), 0);
	KT_EXPECT_EQ(tv.freq.frequency, 800u);

	// Controls: a read through the driver's group, the description's
	// type and flags mapped one by one.
	struct v4l2_control ctl = {0x980900, 0};
	KT_ASSERT_EQ(ioc(VIDIOC_G_CTRL, &ctl), 0);
	KT_EXPECT_EQ(ctl.value, -7);
	// The value 33 must survive: the driver writes 0 into its own record and fails, and that 0
	// must not reach the caller.
	ctl = {0x980901, 33};
	KT_EXPECT_EQ(ioc(VIDIOC_G_CTRL, &ctl), EINVAL);
	KT_EXPECT_EQ(ctl.value, 33);
	// Flag 2 works by its absence, giving 0x04 when missing; 4 becomes 0x10 and 8 becomes 0x02. So
	// 4 | 8 without 2 gives 0x16. Types 0 to 3 move up by one, and anything else falls back to 1.
	const struct {
		uint32_t flags, type, qflags, qtype;
	} descs[] = {{2, 0, 0, 1}, {0, 0, 0x04, 1}, {2 | 4, 1, 0x10, 2}, {2 | 8, 2, 0x02, 3},
		{2, 3, 0, 4}, {2, 4, 0, 1}, {2, 77, 0, 1}, {4 | 8, 0, 0x16, 1}};
	for (const auto &d : descs) {
		card.ctl_flags = d.flags;
		card.ctl_type = d.type;
		struct v4l2_queryctrl q;
		memset(&q, 0xee, sizeof(q));
		q.id = 0x980900;
		KT_ASSERT_EQ(ioc(VIDIOC_QUERYCTRL, &q), 0);
		KT_EXPECT_STREQ(q.name, "Gain");
		KT_EXPECT_EQ(q.flags, d.qflags);
		KT_EXPECT_EQ(q.type, d.qtype);
		KT_EXPECT_EQ(q.maximum, 255);
		KT_EXPECT_EQ(q.step, 5);
		KT_EXPECT_EQ(q.default_value, 128);
	}
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
}

// A format crosses to the driver field by field (a record of another type
// as a zeroed one), and the driver's answer comes back the same way.
KTEST(video_ioctl, formats_cross_to_the_driver_field_by_field)
{
	static struct video_hw_if fmt_if;
	fmt_if = {};
	fmt_if.get_devname = tv_devname;
	fmt_if.get_format = tv_get_format;
	fmt_if.set_format = fmt_record;
	fmt_if.try_format = fmt_record;
	fmt_if.start_transfer = tv_start;
	fmt_if.stop_transfer = tv_stop;
	tv_boot(false, &fmt_if);
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	// Each row has the request, what the driver should see, and the answer after fmt_record has
	// flipped it. In the first row field 4 arrives as interlace 1, is flipped to 0 and returns as
	// field 1. Colorspaces other than 1 arrive as primaries 0.
	const struct {
		uint32_t field, colorspace, interlace, primaries, back_field, back_colorspace;
	} cases[] = {{4, 1, 1, 4, 1, 0}, {1, 0, 0, 0, 4, 1}, {2, 7, 0, 0, 4, 1}, {0, 2, 0, 0, 4, 1}};
	// Set and try share the driver method here, so both must convert in the same way.
	for (int try_it = 0; try_it < 2; try_it++)
		for (const auto &c : cases) {
			struct v4l2_format vf;
			memset(&vf, 0, sizeof(vf));
			vf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			vf.fmt.pix.width = 320;
			vf.fmt.pix.height = 240;
			vf.fmt.pix.pixelformat = 0x47504a4d;
			vf.fmt.pix.field = c.field;
			vf.fmt.pix.bytesperline = 640;
			vf.fmt.pix.sizeimage = 153600;
			vf.fmt.pix.colorspace = c.colorspace;
			vf.fmt.pix.priv = 0x5a;
			KT_ASSERT_EQ(ioc(try_it ? VIDIOC_TRY_FMT : VIDIOC_S_FMT, &vf), 0);
			KT_EXPECT_EQ(fmt_seen.width, 320u);
			KT_EXPECT_EQ(fmt_seen.height, 240u);
			KT_EXPECT_EQ(fmt_seen.pixel_format, (uint32_t)VIDEO_FORMAT_MJPEG);
			KT_EXPECT_EQ(fmt_seen.interlace_flags, c.interlace);
			KT_EXPECT_EQ(fmt_seen.stride, 640u);
			KT_EXPECT_EQ(fmt_seen.sample_size, 153600u);
			KT_EXPECT_EQ(fmt_seen.color_primaries, c.primaries);
			KT_EXPECT_EQ(fmt_seen.priv, 0x5au);
			KT_EXPECT_EQ(vf.fmt.pix.field, c.back_field);
			KT_EXPECT_EQ(vf.fmt.pix.colorspace, c.back_colorspace);
			KT_EXPECT_EQ(vf.fmt.pix.bytesperline, 642u);
			KT_EXPECT_EQ(vf.fmt.pix.pixelformat, 0x47504a4du);
			KT_EXPECT_EQ(vf.type, (uint32_t)V4L2_BUF_TYPE_VIDEO_CAPTURE);
		}
	struct v4l2_format other;
	// Filled with 0x77 so that the zeroes seen by the driver can only come from the class
	// discarding a record of another type.
	memset(&other, 0x77, sizeof(other));
	other.type = 2;
	KT_ASSERT_EQ(ioc(VIDIOC_S_FMT, &other), 0);
	KT_EXPECT_EQ(fmt_seen.width, 0u);
	KT_EXPECT_EQ(fmt_seen.stride, 0u);
	KT_EXPECT_EQ(fmt_seen.priv, 0u);
	// Only a set format sizes the next pool; a tried one does not.
	struct v4l2_format vf;
	memset(&vf, 0, sizeof(vf));
	vf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	// fmt_record leaves the sample size alone, so 20000 stands and rounds up to five pages, 20480.
	// Had the tried 50000 counted, the buffers would be 53248 long.
	vf.fmt.pix.sizeimage = 20000;
	KT_ASSERT_EQ(ioc(VIDIOC_S_FMT, &vf), 0);
	vf.fmt.pix.sizeimage = 50000;
	KT_ASSERT_EQ(ioc(VIDIOC_TRY_FMT, &vf), 0);
	KT_ASSERT_EQ(reqbufs(1), 0);
	struct v4l2_buffer b;
	memset(&b, 0, sizeof(b));
	b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYBUF, &b), 0);
	KT_EXPECT_EQ(b.length, 20480u);
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
}

// The old buffer record: every field crosses both ways, so queuing,
// querying and dequeuing through it gives what the current record does.
KTEST(video_buffers, the_old_buffer_record_carries_every_field)
{
	tv_boot();
	KT_ASSERT_EQ(videoopen(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(reqbufs(2), 0);
	// A frame with no buffer queued takes sequence number 0.
	KT_ASSERT_EQ(stream_on(), 0);
	uint8_t px[3000];
	memset(px, 0x3c, sizeof(px));
	// Lost, as no buffer is queued yet. It ends with eof, so the drop does not spread to the next
	// frame.
	push(px, 10, -1, true);
	struct v4l2_buffer50 o;
	memset(&o, 0, sizeof(o));
	o.index = 0;
	o.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	o.memory = V4L2_MEMORY_MMAP;
	KT_ASSERT_EQ(ioc(VIDIOC_QBUF50, &o), 0);
	KT_EXPECT_EQ(ioc(VIDIOC_QBUF50, &o), EINVAL);
	KT_ASSERT_EQ(qbuf(1), 0);
	memset(&o, 0, sizeof(o));
	o.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYBUF50, &o), 0);
	KT_EXPECT_EQ(o.index, 0u);
	struct v4l2_buffer n;
	memset(&n, 0, sizeof(n));
	n.index = 1;
	n.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYBUF, &n), 0);
	KT_EXPECT_EQ(o.flags, n.flags);
	KT_EXPECT(o.flags & V4L2_BUF_FLAG_QUEUED);
	KT_EXPECT_EQ(o.memory, n.memory);
	KT_EXPECT_EQ(o.length, n.length);
	// Buffers follow each other without a gap, which links an offset read through the old record
	// with one read through the current one.
	KT_EXPECT_EQ(o.offset + o.length, n.offset);
	push(px, 3000, 0, true);
	// Number 1 is what the class expects after frame 0 has ended, so no empty frame slips in
	// between and the sequences are 1 and 2.
	push(px, 1234, 1, true);
	struct v4l2_buffer50 d;
	// A pattern instead of zeroes, so fields the conversion misses would differ from the current
	// record below.
	memset(&d, 0xee, sizeof(d));
	d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	d.memory = V4L2_MEMORY_MMAP;
	KT_ASSERT_EQ(ioc(VIDIOC_DQBUF50, &d), 0);
	struct v4l2_buffer e;
	KT_ASSERT_EQ(dqbuf(&e), 0);
	KT_EXPECT_EQ(d.index, 0u);
	KT_EXPECT_EQ(e.index, 1u);
	KT_EXPECT_EQ(d.type, e.type);
	KT_EXPECT_EQ(d.bytesused, 3000u);
	KT_EXPECT_EQ(e.bytesused, 1234u);
	KT_EXPECT_EQ(d.flags, e.flags);
	KT_EXPECT_EQ(d.field, e.field);
	KT_EXPECT_EQ(d.sequence, 1u);
	KT_EXPECT_EQ(e.sequence, 2u);
	KT_EXPECT_EQ(d.memory, e.memory);
	KT_EXPECT_EQ(d.offset, 0u);
	KT_EXPECT_EQ(d.offset + d.length, e.offset);
	KT_EXPECT_EQ(d.length, e.length);
	KT_EXPECT_EQ(d.input, e.input);
	KT_EXPECT_EQ(d.reserved, e.reserved);
	KT_EXPECT_EQ(memcmp(&d.timecode, &e.timecode, sizeof(d.timecode)), 0);
	// The old record has 32-bit seconds, so the current value is narrowed before the comparison.
	// The two frames were pushed back to back and are expected to carry the same second.
	KT_EXPECT_EQ(d.tv_sec, (int32_t)e.tv_sec);
	struct v4l2_buffer50 q;
	// Querying after the dequeue still reports the frame's length and sequence; they stay with the
	// buffer while the user holds it.
	memset(&q, 0, sizeof(q));
	q.index = 1;
	q.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	KT_ASSERT_EQ(ioc(VIDIOC_QUERYBUF50, &q), 0);
	KT_EXPECT_EQ(q.index, 1u);
	KT_EXPECT_EQ(q.bytesused, 1234u);
	KT_EXPECT_EQ(q.sequence, e.sequence);
	KT_EXPECT_EQ(q.offset, e.offset);
	KT_EXPECT_EQ(q.flags, e.flags);
	q.index = 2;
	KT_EXPECT_EQ(ioc(VIDIOC_QUERYBUF50, &q), EINVAL);
	KT_EXPECT_EQ(videoclose(VIDEO0, FREAD | FWRITE, 0, curlwp), 0);
}
