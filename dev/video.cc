// The video capture class: a capture driver's methods become the character
// device "video" with the V4L2 requests. Frames are built from the pieces a
// driver pushes into buffers that lie back to back in a pool of 4096-byte
// pages, so read and mmap both reach the same pages and a frame is copied
// once inside the kernel.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/condvar.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/pool.h"
#include "sys/select.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"
#include "dev/video_if.h"

namespace {

// Gathers the pieces of picture data a capture driver submits into whole frames that a process
// reads, polls for or maps. A buffer goes round a loop: video_submit_payload fills the head of
// fillq, video_stream_sample_done moves it to readyq and wakes the waiters, and read or DQBUF
// takes it off, after which it can be queued again. The stream's lock is held while buffers move
// between the queues. Buffers have to be set up and queued before frames arrive, because a frame
// that finds none is dropped. The first read or poll does this by itself; mapping needs REQBUFS,
// QBUF and STREAMON.
constexpr size_t VIDEO_PAGE = 4096;
// REQBUFS counts are held to 2 through 32, which also fits the uint8_t nbufs; the read and poll
// paths use 4.
constexpr int VIDEO_MIN_BUFS = 2, VIDEO_MAX_BUFS = 32, VIDEO_READ_BUFS = 4;

// The record shown to user space plus a queue link. The pixels are not here: vb->offset tells
// where in the pool they begin. With a single link, a buffer can be in one queue at a time.
struct video_buffer {
	struct v4l2_buffer *vb;
	struct video_buffer *next;
};

// A first-in, first-out list; head and tail are both null when it is empty.
struct video_queue {
	struct video_buffer *head, *tail;
};

// The pages need not adjoin in kernel memory, so a byte offset is resolved through pages[off /
// VIDEO_PAGE]. size is the capacity, npages * 4096, and not the byte count that was asked for.
struct scatter_buf {
	pool_cache_t pool;
	size_t size;
	size_t npages;
	uint8_t **pages;
};

enum video_method : int { VIDEO_STREAM_METHOD_NONE, VIDEO_STREAM_METHOD_READ,
	VIDEO_STREAM_METHOD_MMAP };

struct video_stream {
	int flags;
	struct video_format format;
	// The number of the frame being filled, or -1 before the first piece, so that the first piece
	// is not taken for a change of frame.
	int frameno;
	uint32_t sequence;
	// Set when a piece found no buffer; the rest of that frame is then discarded, and the end of
	// the frame clears it.
	bool drop;
	uint32_t type;
	uint8_t nbufs;
	struct video_buffer **bufs;
	struct scatter_buf data;
	// Buffers in either queue carry V4L2_BUF_FLAG_QUEUED. One that is in neither queue is in the
	// hands of the process.
	struct video_queue fillq, readyq;
	bool streaming;
	video_method method;
	kmutex_t lock;
	kcondvar_t sample_cv;
	struct selinfo sel;
	// How much of the frame at the head of readyq earlier reads have already taken.
	uint32_t bytes_read;
};

struct video_softc {
	device_t sc_dev;
	device_t hw_dev;
	void *hw_softc;
	const struct video_hw_if *hw_if;
	// Once set, open, read, ioctl, poll and mmap refuse, and sleepers that wake give up.
	bool dying;
	struct video_stream stream;
};

video_softc *
video_unit(dev_t dev)
{
	return (video_softc *)device_lookup_private(&video_cd, (int)minor(dev));
}

// Pixel formats, their names and their four-character codes, by number.
struct pixel_entry {
	const char *name;
	uint32_t code;
};
// A row's position is its format number, so a new row has to go at the matching index. Row 0 also
// supplies the name for numbers past the end.
const pixel_entry pixel_table[] = {
	{"Unknown", 0},
	{"YUYV", v4l2_fourcc('Y', 'U', 'Y', 'V')},
	{"NV12", v4l2_fourcc('N', 'V', '1', '2')},
	{"RGB24", v4l2_fourcc('R', 'G', 'B', '3')},
	{"RGB555", v4l2_fourcc('R', 'G', 'B', 'O')},
	{"RGB565", v4l2_fourcc('R', 'G', 'B', 'P')},
	{"YUV420", v4l2_fourcc('Y', 'U', '1', '2')},
	{"SBGGR8", v4l2_fourcc('B', 'A', '8', '1')},
	{"UYVY", v4l2_fourcc('U', 'Y', 'V', 'Y')},
	{"MJPEG", v4l2_fourcc('M', 'J', 'P', 'G')},
	{"DV", v4l2_fourcc('d', 'v', 's', 'd')},
	{"MPEG", v4l2_fourcc('M', 'P', 'E', 'G')},
};
constexpr uint32_t NPIXEL = sizeof(pixel_table) / sizeof(pixel_table[0]);

uint32_t
pixelformat_to_code(uint32_t pf)
{
	return pf < NPIXEL ? pixel_table[pf].code : 0;
}

uint32_t
code_to_pixelformat(uint32_t code)
{
	if (code == 0)
		return VIDEO_FORMAT_UNDEFINED;
	// Row 0 is skipped because its code 0 stands for no format, which the test above has already
	// answered.
	for (uint32_t i = 1; i < NPIXEL; i++)
		if (pixel_table[i].code == code)
			return i;
	return VIDEO_FORMAT_UNDEFINED;
}

// Names that are too long are cut to n - 1 characters and still terminated; a null name becomes an
// empty one.
void
copy_name(char *dst, const char *src, size_t n)
{
	strlcpy(dst, src != nullptr ? src : "", n);
}

// Some detail is lost on the way out. Color primaries 4 become colorspace 1, which v4l2_to_format
// turns back into 4, but primaries 5 become 0 and come back as 0. Of the interlace flags, bit 0
// alone is looked at.
void
format_to_v4l2(const struct video_format *f, struct v4l2_format *v)
{
	v->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	v->fmt.pix.width = f->width;
	v->fmt.pix.height = f->height;
	v->fmt.pix.pixelformat = pixelformat_to_code(f->pixel_format);
	v->fmt.pix.field = (f->interlace_flags & 1) ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE;
	v->fmt.pix.bytesperline = f->stride;
	v->fmt.pix.sizeimage = f->sample_size;
	v->fmt.pix.colorspace = f->color_primaries == 4 ? 1 : 0;
	v->fmt.pix.priv = f->priv;
}

// Only capture records carry a format; anything else reaches the driver as
// a zeroed record.
void
v4l2_to_format(const struct v4l2_format *v, struct video_format *f)
{
	memset(f, 0, sizeof(*f));
	if (v->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
		return;
	f->width = v->fmt.pix.width;
	f->height = v->fmt.pix.height;
	f->stride = v->fmt.pix.bytesperline;
	f->sample_size = v->fmt.pix.sizeimage;
	f->interlace_flags = v->fmt.pix.field == V4L2_FIELD_INTERLACED ? 1 : 0;
	f->color_primaries = v->fmt.pix.colorspace == 1 ? 4 : 0;
	f->pixel_format = code_to_pixelformat(v->fmt.pix.pixelformat);
	f->priv = v->fmt.pix.priv;
}

// One row ties a value in the V4L2 record to its counterpart in the driver interface, so a single
// table serves both directions.
struct bit_pair {
	uint32_t v4l2, ours;
};
const bit_pair input_status_bits[] = {{0x1, VIDEO_STATUS_NO_POWER}, {0x2, VIDEO_STATUS_NO_SIGNAL},
	{0x4, VIDEO_STATUS_NO_COLOR}, {0x100, VIDEO_STATUS_NO_HLOCK},
	{0x1000000, VIDEO_STATUS_MACROVISION}};
const bit_pair tuner_cap_bits[] = {{0x10, 2}, {0x40, 4}, {0x20, 8}};
const bit_pair audmodes[] = {{0, 1}, {1, 2}, {2, 8}, {3, 4}, {4, 12}};

// Bits without a row are lost. With tuner_cap_bits and to_ours set, 0x30 matches the rows for 0x10
// and 0x20 and yields 2 | 8 = 10; in the other direction 10 yields 0x30 again.
template <size_t N>
uint32_t
map_bits(const bit_pair (&t)[N], uint32_t w, bool to_ours)
{
	uint32_t r = 0;
	for (const bit_pair &p : t)
		if (w & (to_ours ? p.v4l2 : p.ours))
			r |= to_ours ? p.ours : p.v4l2;
	return r;
}

void
v4l2_to_input(const struct v4l2_input *v, struct video_input *i)
{
	i->index = v->index;
	memcpy(i->name, v->name, sizeof(i->name));
	// The incoming name may fill its array without a terminator, so the last byte is forced to
	// zero before the driver sees it. The audio and tuner conversions do the same.
	i->name[sizeof(i->name) - 1] = '\0';
	// A type other than 1 or 2 leaves i->type as it was; the caller has zeroed the record
	// beforehand.
	if (v->type == 1)
		i->type = VIDEO_INPUT_TYPE_TUNER;
	else if (v->type == 2)
		i->type = VIDEO_INPUT_TYPE_BASEBAND;
	i->audiomask = v->audioset;
	i->tuner_index = v->tuner;
	i->standards = v->std;
	i->status = map_bits(input_status_bits, v->status, true);
}

void
input_to_v4l2(const struct video_input *i, struct v4l2_input *v)
{
	v->index = i->index;
	copy_name(v->name, i->name, sizeof(v->name));
	if (i->type == VIDEO_INPUT_TYPE_TUNER)
		v->type = 1;
	else if (i->type == VIDEO_INPUT_TYPE_BASEBAND)
		v->type = 2;
	v->audioset = i->audiomask;
	v->tuner = i->tuner_index;
	v->std = i->standards;
	v->status = map_bits(input_status_bits, i->status, false);
}

void
v4l2_to_audio(const struct v4l2_audio *v, struct video_audio *a)
{
	a->index = v->index;
	memcpy(a->name, v->name, sizeof(a->name));
	a->name[sizeof(a->name) - 1] = '\0';
	// Two low capability bits pass through unchanged, while the mode moves: bit 0 of the V4L2 mode
	// is the value 2 in the class's flags.
	a->caps = v->capability & 3;
	a->flags = (v->mode & 1) ? 2 : 0;
}

void
audio_to_v4l2(const struct video_audio *a, struct v4l2_audio *v)
{
	v->index = a->index;
	copy_name(v->name, a->name, sizeof(v->name));
	v->capability = a->caps & 3;
	v->mode = (a->flags & 2) ? 1 : 0;
}

void
v4l2_to_tuner(const struct v4l2_tuner *v, struct video_tuner *t)
{
	t->index = v->index;
	memcpy(t->name, v->name, sizeof(t->name));
	t->name[sizeof(t->name) - 1] = '\0';
	t->freq_lo = v->rangelow;
	t->freq_hi = v->rangehigh;
	t->signal = v->signal;
	t->afc = v->afc;
	t->caps = map_bits(tuner_cap_bits, v->capability, true);
	// Unlike the capabilities, the audio mode is one value and not a set of bits, so it is
	// compared whole: audmode 3 gives mode 4, and 4 gives 12. A value without a row leaves the
	// mode untouched.
	for (const bit_pair &m : audmodes)
		if (v->audmode == m.v4l2)
			t->mode = m.ours;
}

void
tuner_to_v4l2(const struct video_tuner *t, struct v4l2_tuner *v)
{
	v->index = t->index;
	copy_name(v->name, t->name, sizeof(v->name));
	v->rangelow = t->freq_lo;
	v->rangehigh = t->freq_hi;
	v->signal = t->signal;
	v->afc = t->afc;
	v->capability = map_bits(tuner_cap_bits, t->caps, false);
	for (const bit_pair &m : audmodes)
		if (t->mode == m.ours)
			v->audmode = m.v4l2;
}

// Copied by field, since the two records are separate types and a plain memcpy would rely on equal
// layouts. The older requests go through this into the current record, so the queue code deals
// with one form.
void
buffer50_to_buffer(const struct v4l2_buffer50 *o, struct v4l2_buffer *n)
{
	n->index = o->index;
	n->type = o->type;
	n->bytesused = o->bytesused;
	n->flags = o->flags;
	n->field = o->field;
	n->tv_sec = o->tv_sec;
	n->tv_usec = o->tv_usec;
	n->timecode = o->timecode;
	n->sequence = o->sequence;
	n->memory = o->memory;
	n->offset = o->offset;
	n->length = o->length;
	n->input = o->input;
	n->reserved = o->reserved;
}

void
buffer_to_buffer50(const struct v4l2_buffer *n, struct v4l2_buffer50 *o)
{
	o->index = n->index;
	o->type = n->type;
	o->bytesused = n->bytesused;
	o->flags = n->flags;
	o->field = n->field;
	// The cast narrows the seconds to 32 bits for the older record.
	o->tv_sec = (int32_t)n->tv_sec;
	o->tv_usec = n->tv_usec;
	o->timecode = n->timecode;
	o->sequence = n->sequence;
	o->memory = n->memory;
	o->offset = n->offset;
	o->length = n->length;
	o->input = n->input;
	o->reserved = n->reserved;
}

} // namespace

// The class's control numbers of the user-class controls; the rest keep
// their low 16 bits.
uint16_t
v4l2id_to_control_id(uint32_t id)
{
	// Indexed by id - 0x980900: for 0x980901 the index is 1 and the result 18. The other entries
	// that hold 0 do return 0; index 4 alone is steered past the table.
	static const uint8_t user_class[29] = {17, 18, 23, 22, 0, 0, 0, 0, 0, 0, 0, 17, 27, 26,
		30, 30, 25, 3, 20, 19, 39, 40, 0, 0, 21, 34, 28, 24, 16};
	// Drops the top byte, so bits set there do not hide a known control: 0x80980901 is looked up
	// as 0x980901.
	id &= 0xffffff;
	// 0x980904 names no user-class control and keeps its low bits too.
	if (id >= 0x980900 && id < 0x980900 + sizeof(user_class) && id != 0x980904)
		return user_class[id - 0x980900];
	// For example 0x98091d has index 29, one past the table, and gives 0x091d.
	return (uint16_t)id;
}

namespace {

// The page pool: existing pages stay, missing ones come from the cache,
// surplus ones go back. On failure the old pages are kept.
int
scatter_buf_set_size(struct scatter_buf *sb, size_t sz)
{
	// Rounds up to whole pages: 460800 bytes are 112.5 pages and become 113.
	const size_t npages = howmany(sz, VIDEO_PAGE);
	if (npages == sb->npages) {
		// The same number of pages needs no new list, and size already has this value unless the
		// pool was never filled.
		sb->size = npages * VIDEO_PAGE;
		return 0;
	}
	// The new list is completed before the old one is touched, which is what lets a failure leave
	// the old pool usable. Shrinking to zero needs no list at all.
	uint8_t **pages = npages > 0 ? (uint8_t **)kmem_zalloc(npages * sizeof(*pages),
	    KM_SLEEP) : nullptr;
	const size_t keep = MIN(npages, sb->npages);
	for (size_t i = 0; i < keep; i++)
		pages[i] = sb->pages[i];
	for (size_t i = keep; i < npages; i++) {
		pages[i] = (uint8_t *)pool_cache_get(sb->pool, PR_WAITOK);
		if (pages[i] == nullptr) {
			// i is the entry that failed. The condition steps back over it, so the pages from i -
			// 1 down to keep go back to the cache; those below keep still belong to the old list.
			while (i-- > keep)
				pool_cache_put(sb->pool, pages[i]);
			kmem_free(pages, npages * sizeof(*pages));
			return ENOMEM;
		}
	}
	// Runs when shrinking; when growing, keep equals the old count and nothing is returned.
	for (size_t i = keep; i < sb->npages; i++)
		pool_cache_put(sb->pool, sb->pages[i]);
	if (sb->pages != nullptr)
		kmem_free(sb->pages, sb->npages * sizeof(*sb->pages));
	sb->pages = pages;
	sb->npages = npages;
	sb->size = npages * VIDEO_PAGE;
	return 0;
}

// Copies len bytes at off of the pool to or from dst, page by page.
void
scatter_copy(struct scatter_buf *sb, size_t off, uint8_t *p, size_t len, bool into_pool)
{
	// The caller has to keep off + len within the pool. With off 4000 and len 200 the first pass
	// copies 96 bytes to the end of page 0, and the second copies 104 from the start of page 1.
	while (len > 0) {
		const size_t pg = off / VIDEO_PAGE, po = off % VIDEO_PAGE;
		const size_t n = MIN(len, VIDEO_PAGE - po);
		if (into_pool)
			memcpy(sb->pages[pg] + po, p, n);
		else
			memcpy(p, sb->pages[pg] + po, n);
		off += n;
		p += n;
		len -= n;
	}
}

void
vq_append(struct video_queue *q, struct video_buffer *b)
{
	b->next = nullptr;
	if (q->tail != nullptr)
		q->tail->next = b;
	else
		q->head = b;
	q->tail = b;
}

struct video_buffer *
vq_remove_head(struct video_queue *q)
{
	struct video_buffer *b = q->head;
	if (b != nullptr) {
		q->head = b->next;
		// Without this, the next append would link onto the buffer just removed and the list would
		// look empty from its head.
		if (q->head == nullptr)
			q->tail = nullptr;
		b->next = nullptr;
	}
	return b;
}

void
video_stream_enqueue(struct video_stream *vs, struct video_buffer *b)
{
	// A queued buffer already uses its link; appending it a second time would cut or loop the
	// list.
	if (b->vb->flags & V4L2_BUF_FLAG_QUEUED)
		return;
	b->vb->flags |= V4L2_BUF_FLAG_QUEUED;
	b->vb->flags &= ~V4L2_BUF_FLAG_DONE;
	// Zero marks a buffer whose frame has not begun, which is how video_submit_payload knows when
	// to take the time stamp.
	b->vb->bytesused = 0;
	vq_append(&vs->fillq, b);
}

// Returns null when no frame is ready. Otherwise the flags change from queued to done, and the
// buffer belongs to the caller until video_stream_enqueue puts it back.
struct video_buffer *
video_stream_dequeue(struct video_stream *vs)
{
	struct video_buffer *b = vq_remove_head(&vs->readyq);
	if (b != nullptr) {
		b->vb->flags &= ~V4L2_BUF_FLAG_QUEUED;
		b->vb->flags |= V4L2_BUF_FLAG_DONE;
	}
	return b;
}

void
video_stream_teardown_bufs(struct video_stream *vs)
{
	// The queues link the buffers freed below, so they are emptied first.
	vs->fillq.head = vs->fillq.tail = nullptr;
	vs->readyq.head = vs->readyq.tail = nullptr;
	for (int i = 0; i < vs->nbufs; i++) {
		kmem_free(vs->bufs[i]->vb, sizeof(struct v4l2_buffer));
		kmem_free(vs->bufs[i], sizeof(struct video_buffer));
	}
	if (vs->bufs != nullptr)
		kmem_free(vs->bufs, vs->nbufs * sizeof(*vs->bufs));
	vs->bufs = nullptr;
	// The count goes after the frees, as kmem_free needs the size the list was allocated with.
	vs->nbufs = 0;
	(void)scatter_buf_set_size(&vs->data, 0);
	vs->bytes_read = 0;
}

int
video_stream_realloc_bufs(struct video_stream *vs, int n)
{
	// Each buffer starts on a page boundary so that it can be mapped by itself. A sample of 460800
	// bytes gives a len of 462848, so buffer 1 starts at offset 462848 and four buffers take 452
	// pages.
	const size_t len = roundup(vs->format.sample_size, VIDEO_PAGE);
	// The step that can fail comes first, while the buffer records are still as they were.
	const int error = scatter_buf_set_size(&vs->data, (size_t)n * len);
	if (error != 0)
		return error;
	if (n != vs->nbufs) {
		struct video_buffer **bufs = (struct video_buffer **)kmem_zalloc(n * sizeof(*bufs),
		    KM_SLEEP);
		const int keep = MIN(n, (int)vs->nbufs);
		for (int i = 0; i < keep; i++)
			bufs[i] = vs->bufs[i];
		for (int i = keep; i < n; i++) {
			bufs[i] = (struct video_buffer *)kmem_zalloc(sizeof(**bufs), KM_SLEEP);
			bufs[i]->vb = (struct v4l2_buffer *)kmem_zalloc(sizeof(struct v4l2_buffer),
			    KM_SLEEP);
		}
		for (int i = keep; i < vs->nbufs; i++) {
			kmem_free(vs->bufs[i]->vb, sizeof(struct v4l2_buffer));
			kmem_free(vs->bufs[i], sizeof(struct video_buffer));
		}
		if (vs->bufs != nullptr)
			kmem_free(vs->bufs, vs->nbufs * sizeof(*vs->bufs));
		vs->bufs = bufs;
		vs->nbufs = (uint8_t)n;
	}
	// Kept records are rewritten as well, because the sample size, and with it length and offset,
	// may have changed while the count stayed the same.
	for (int i = 0; i < n; i++) {
		struct v4l2_buffer *vb = vs->bufs[i]->vb;
		memset(vb, 0, sizeof(*vb));
		vb->index = (uint32_t)i;
		vb->type = vs->type;
		vb->memory = V4L2_MEMORY_MMAP;
		vb->length = (uint32_t)len;
		vb->offset = (uint32_t)(i * len);
		vs->bufs[i]->next = nullptr;
	}
	// The records have just lost their queued flags, so the queues have to be emptied to agree
	// with them.
	vs->fillq.head = vs->fillq.tail = nullptr;
	vs->readyq.head = vs->readyq.tail = nullptr;
	return 0;
}

int
video_stream_setup_bufs(struct video_stream *vs, video_method method, int n)
{
	mutex_enter(&vs->lock);
	// A buffer without the queued flag is held by the process, and resizing would pull its pages
	// away. A stream that has no buffers yet passes this loop at once.
	for (int i = 0; i < vs->nbufs; i++)
		if (!(vs->bufs[i]->vb->flags & V4L2_BUF_FLAG_QUEUED)) {
			mutex_exit(&vs->lock);
			return EBUSY;
		}
	const int error = video_stream_realloc_bufs(vs, n);
	if (error != 0) {
		mutex_exit(&vs->lock);
		return error;
	}
	// For reads the kernel owns all the buffers, so they can be filled at once. In the mapped case
	// they stay out of the queues until the process hands them over with QBUF.
	if (method == VIDEO_STREAM_METHOD_READ)
		for (int i = 0; i < vs->nbufs; i++)
			video_stream_enqueue(vs, vs->bufs[i]);
	vs->method = method;
	mutex_exit(&vs->lock);
	return 0;
}

int
video_stream_on(video_softc *sc, uint32_t type)
{
	struct video_stream *vs = &sc->stream;
	// Starting a running stream succeeds, whatever type was passed.
	if (vs->streaming)
		return 0;
	if (type != vs->type)
		return EINVAL;
	if (sc->hw_if == nullptr)
		return ENXIO;
	if (sc->hw_if->start_transfer == nullptr)
		return ENOTTY;
	// The stream counts as running after the driver has agreed; a failed start leaves it stopped.
	const int error = sc->hw_if->start_transfer(sc->hw_softc);
	if (error == 0)
		vs->streaming = true;
	return error;
}

// The caller makes sure hw_if is not null. A driver without a stop method counts as stopped, but
// one that reports an error leaves the stream marked as running.
int
video_stream_off(video_softc *sc)
{
	struct video_stream *vs = &sc->stream;
	const int error = sc->hw_if->stop_transfer != nullptr ?
	    sc->hw_if->stop_transfer(sc->hw_softc) : 0;
	if (error == 0) {
		mutex_enter(&vs->lock);
		// Back to no frame, so that the first piece after a restart does not complete a leftover
		// one.
		vs->frameno = -1;
		vs->sequence = 0;
		vs->streaming = false;
		mutex_exit(&vs->lock);
	}
	return error;
}

// The read and poll paths start a stream of their own the first time.
int
video_start_read(video_softc *sc)
{
	// The buffers are queued before the driver starts, so its first frame has somewhere to go.
	struct video_stream *vs = &sc->stream;
	int error = video_stream_setup_bufs(vs, VIDEO_STREAM_METHOD_READ, VIDEO_READ_BUFS);
	if (error == 0)
		error = video_stream_on(sc, vs->type);
	return error;
}

// Ends the current frame with the lock held. A frame marked as dropped just clears the mark;
// otherwise the buffer being filled moves to readyq, where one reader is woken and pollers are
// notified.
void
video_stream_sample_done(struct video_stream *vs)
{
	KASSERT(mutex_owned(&vs->lock));
	if (vs->drop) {
		vs->drop = false;
	} else if (vs->fillq.head != nullptr) {
		struct video_buffer *b = vq_remove_head(&vs->fillq);
		b->vb->sequence = vs->sequence;
		vq_append(&vs->readyq, b);
		cv_signal(&vs->sample_cv);
		selnotify(&vs->sel, 0, 0);
	}
	// Expects the driver to alternate between 0 and 1. After frame 0 ends by its marker this holds
	// 1, so the next piece, numbered 1, matches and does not end a frame a second time.
	vs->frameno ^= 1;
	// Counts dropped frames too, so a process can notice a loss from a gap in the sequence.
	vs->sequence++;
}

int
video_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("%s at %s\n", "video", pnp);
	return UNCONF;
}

int
video_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
video_attach(device_t parent, device_t self, void *aux)
{
	video_softc *sc = (video_softc *)device_private(self);
	struct video_stream *vs = &sc->stream;
	memset(sc, 0, sizeof(*sc));
	sc->sc_dev = self;
	sc->hw_dev = parent;
	sc->hw_softc = device_private(parent);
	// The method table that video_attach_mi handed to autoconfiguration arrives here as aux.
	sc->hw_if = (const struct video_hw_if *)aux;
	vs->frameno = -1;
	vs->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	mutex_init(&vs->lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&vs->sample_cv, "video");
	selinit(&vs->sel);
	// Hands out the blocks of 4096 bytes that scatter_buf_set_size collects.
	vs->data.pool = pool_cache_init(VIDEO_PAGE, 0, 0, 0, "video", nullptr, IPL_VM, nullptr,
	    nullptr, nullptr);
	aprint_naive("\n");
	const char *name = sc->hw_if != nullptr && sc->hw_if->get_devname != nullptr ?
	    sc->hw_if->get_devname(sc->hw_softc) : nullptr;
	aprint_normal(": %s\n", name != nullptr ? name : "");
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
video_activate(device_t self, devact_t act)
{
	video_softc *sc = (video_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->dying = true;
	return 0;
}

int
video_detach(device_t self, int)
{
	video_softc *sc = (video_softc *)device_private(self);
	struct video_stream *vs = &sc->stream;
	// Set before the broadcast: the woken sleepers look at it, and would go back to sleep if it
	// were still false.
	sc->dying = true;
	pmf_device_deregister(self);
	mutex_enter(&vs->lock);
	cv_broadcast(&vs->sample_cv);
	mutex_exit(&vs->lock);
	const int maj = cdevsw_lookup_major(&video_cdevsw);
	// Revokes the open vnodes of this unit before the buffers and the lock they use are taken
	// down.
	vdevgone(maj, device_unit(self), device_unit(self), VCHR);
	// Returns the pages to the cache, so it has to come before the cache is destroyed.
	video_stream_teardown_bufs(vs);
	mutex_destroy(&vs->lock);
	cv_destroy(&vs->sample_cv);
	seldestroy(&vs->sel);
	if (vs->data.pool != nullptr)
		pool_cache_destroy(vs->data.pool);
	return 0;
}

int
video_query_control(video_softc *sc, struct v4l2_queryctrl *q)
{
	const struct video_hw_if *hw = sc->hw_if;
	if (hw->get_control_desc_group == nullptr)
		return EINVAL;
	const uint16_t id = v4l2id_to_control_id(q->id);
	struct video_control_desc desc;
	memset(&desc, 0, sizeof(desc));
	// The driver is asked for a group of one, with the same number as group and control id, and
	// fills in this description.
	desc.group_id = desc.control_id = id;
	struct video_control_desc_group g = {id, 1, &desc};
	const int error = hw->get_control_desc_group(sc->hw_softc, &g);
	if (error != 0)
		return error;
	// Types 0 through 3 become 1 through 4; a larger one is reported as 1.
	q->type = desc.type <= 3 ? desc.type + 1 : 1;
	copy_name(q->name, desc.name, sizeof(q->name));
	q->minimum = desc.min;
	q->maximum = desc.max;
	q->step = desc.step;
	q->default_value = desc.def;
	q->flags = 0;
	if (desc.flags & 4)
		q->flags |= 0x10;
	// The sense is reversed here: the V4L2 bit is set when the driver's bit is missing.
	if (!(desc.flags & 2))
		q->flags |= 0x04;
	if (desc.flags & 8)
		q->flags |= 0x02;
	return 0;
}

int
video_control(video_softc *sc, struct v4l2_control *c, bool set)
{
	const struct video_hw_if *hw = sc->hw_if;
	// The two methods are cast to a common type so that one test covers both directions.
	if ((set ? (void *)hw->set_control_group : (void *)hw->get_control_group) == nullptr)
		return EINVAL;
	const uint16_t id = v4l2id_to_control_id(c->id);
	// As in video_query_control, a group of one control. For a get the value starts at 0, and the
	// driver's answer is copied back when it succeeds.
	struct video_control ctl = {id, id, set ? c->value : 0};
	struct video_control_group g = {id, 1, &ctl};
	if (set)
		return hw->set_control_group(sc->hw_softc, &g);
	const int error = hw->get_control_group(sc->hw_softc, &g);
	if (error == 0)
		c->value = ctl.value;
	return error;
}

int
video_enum_standard(video_softc *sc, struct v4l2_standard *s)
{
	const struct video_hw_if *hw = sc->hw_if;
	// A driver without standards still shows one entry, so an enumeration finds index 0 and ends
	// with EINVAL at index 1.
	if (hw->enum_standard == nullptr) {
		if (s->index != 0)
			return EINVAL;
		s->id = 0;
		copy_name(s->name, "webcam", sizeof(s->name));
		return 0;
	}
	uint32_t std = s->id == VIDEO_STD_NTSC_M ? VIDEO_STD_NTSC_M : 0;
	const int error = hw->enum_standard(sc->hw_softc, s->index, &std);
	if (error != 0)
		return error;
	if (std == VIDEO_STD_NTSC_M) {
		s->id = VIDEO_STD_NTSC_M;
		copy_name(s->name, "NTSC-M", sizeof(s->name));
		// The time of one frame in seconds: 1001/30000, or about 29.97 frames a second.
		s->numerator = 1001;
		s->denominator = 30000;
		s->framelines = 525;
	} else {
		s->id = 0;
		copy_name(s->name, "Unknown", sizeof(s->name));
	}
	return 0;
}

int
video_set_frequency(video_softc *sc, struct v4l2_frequency *f)
{
	const struct video_hw_if *hw = sc->hw_if;
	if (hw->set_frequency == nullptr || hw->get_tuner == nullptr)
		return ENOTTY;
	if (f->type != V4L2_TUNER_ANALOG_TV)
		return EINVAL;
	struct video_tuner t;
	memset(&t, 0, sizeof(t));
	t.index = f->tuner;
	// The tuner is asked first because its range is needed to limit the request.
	int error = hw->get_tuner(sc->hw_softc, &t);
	if (error != 0)
		return error;
	struct video_frequency vf = {f->tuner, f->frequency};
	// Out-of-range requests are moved to the nearest limit and not refused: with a range of 100 to
	// 500, 50 becomes 100 and 900 becomes 500. The caller's record keeps the number it asked for.
	if (vf.frequency < t.freq_lo)
		vf.frequency = t.freq_lo;
	else if (vf.frequency > t.freq_hi)
		vf.frequency = t.freq_hi;
	return hw->set_frequency(sc->hw_softc, &vf);
}

int
video_qbuf(video_softc *sc, struct v4l2_buffer *vb)
{
	struct video_stream *vs = &sc->stream;
	if (vb->type != vs->type || vb->index >= vs->nbufs ||
	    vs->method != VIDEO_STREAM_METHOD_MMAP || vb->memory != V4L2_MEMORY_MMAP)
		return EINVAL;
	mutex_enter(&vs->lock);
	struct video_buffer *b = vs->bufs[vb->index];
	// Queuing twice is an error for the process, although video_stream_enqueue would quietly
	// ignore it.
	if (b->vb->flags & V4L2_BUF_FLAG_QUEUED) {
		mutex_exit(&vs->lock);
		return EINVAL;
	}
	video_stream_enqueue(vs, b);
	// Returns the record as it now stands, with the queued flag set and bytesused back at zero.
	memcpy(vb, b->vb, sizeof(*vb));
	mutex_exit(&vs->lock);
	return 0;
}

int
video_dqbuf(video_softc *sc, struct v4l2_buffer *vb)
{
	struct video_stream *vs = &sc->stream;
	if (vb->type != vs->type) {
		printf("video: requested type %d (expected %d)\n", (int)vb->type, (int)vs->type);
		return EINVAL;
	}
	if (vs->method != VIDEO_STREAM_METHOD_MMAP) {
		printf("video: unknown vs_method %d\n", (int)vs->method);
		return EINVAL;
	}
	if (vb->memory != V4L2_MEMORY_MMAP) {
		printf("video: requested memory %d (expected %d)\n", (int)vb->memory,
		    (int)V4L2_MEMORY_MMAP);
		return EINVAL;
	}
	mutex_enter(&vs->lock);
	struct video_buffer *b;
	// A frame that is ready is handed out before the other tests, even if the stream has stopped
	// since. With none ready, a nonblocking descriptor gets EAGAIN, and a stopped or dying stream
	// gets EINVAL, as no frame would come to end the wait.
	while ((b = video_stream_dequeue(vs)) == nullptr) {
		if (vs->flags & FNONBLOCK) {
			mutex_exit(&vs->lock);
			return EAGAIN;
		}
		if (!vs->streaming || sc->dying) {
			mutex_exit(&vs->lock);
			return EINVAL;
		}
		// The wait gives up the lock while asleep, so another caller may take the frame first; the
		// loop therefore looks at the queue again.
		if (cv_wait_sig(&vs->sample_cv, &vs->lock) != 0) {
			mutex_exit(&vs->lock);
			return EINTR;
		}
	}
	memcpy(vb, b->vb, sizeof(*vb));
	mutex_exit(&vs->lock);
	return 0;
}

int
video_reqbufs(video_softc *sc, struct v4l2_requestbuffers *rb)
{
	struct video_stream *vs = &sc->stream;
	if (rb->type != vs->type || rb->memory != V4L2_MEMORY_MMAP)
		return EINVAL;
	// Counts outside the limits are adjusted and not refused: 0 becomes 2 and 100 becomes 32. The
	// process learns the result from rb->count.
	const int n = (int)MAX((uint32_t)VIDEO_MIN_BUFS, MIN(rb->count, (uint32_t)VIDEO_MAX_BUFS));
	rb->count = (uint32_t)n;
	const int error = video_stream_setup_bufs(vs, VIDEO_STREAM_METHOD_MMAP, n);
	if (error != 0)
		return error;
	mutex_enter(&vs->lock);
	for (int i = 0; i < vs->nbufs; i++) {
		vs->bufs[i]->vb->memory = V4L2_MEMORY_MMAP;
		vs->bufs[i]->vb->flags |= V4L2_BUF_FLAG_MAPPED;
	}
	mutex_exit(&vs->lock);
	return 0;
}

// Expects hw_if to be set, which videoioctl checks beforehand. Most driver methods are optional,
// so a branch tests its method first and then answers with an error or a plain default.
int
video_ioctl_dispatch(video_softc *sc, u_long cmd, void *addr, int flag)
{
	const struct video_hw_if *hw = sc->hw_if;
	struct video_stream *vs = &sc->stream;
	void *const h = sc->hw_softc;
	const bool writable = (flag & FWRITE) != 0;
	switch (cmd) {
	case VIDIOC_QUERYCAP: {
		struct v4l2_capability *cap = (struct v4l2_capability *)addr;
		memset(cap, 0, sizeof(*cap));
		copy_name(cap->driver, device_cfdriver(sc->hw_dev)->cd_name, sizeof(cap->driver));
		if (hw->get_devname != nullptr)
			copy_name(cap->card, hw->get_devname(h), sizeof(cap->card));
		if (hw->get_businfo != nullptr)
			copy_name(cap->bus_info, hw->get_businfo(h), sizeof(cap->bus_info));
		cap->version = 0x00060105;
		// Capture is announced when the driver can both start and stop; the tuner and audio bits
		// likewise need their full set of methods.
		if (hw->start_transfer != nullptr && hw->stop_transfer != nullptr)
			cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE |
			    V4L2_CAP_STREAMING;
		if (hw->get_tuner != nullptr && hw->set_tuner != nullptr)
			cap->capabilities |= V4L2_CAP_TUNER;
		if (hw->enum_audio != nullptr && hw->get_audio != nullptr && hw->set_audio != nullptr)
			cap->capabilities |= V4L2_CAP_AUDIO;
		return 0;
	}
	case VIDIOC_ENUM_FMT: {
		struct v4l2_fmtdesc *fd = (struct v4l2_fmtdesc *)addr;
		if (hw->enum_format == nullptr)
			return ENOTTY;
		if (fd->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
			return EINVAL;
		struct video_format f;
		memset(&f, 0, sizeof(f));
		const int error = hw->enum_format(h, fd->index, &f);
		if (error != 0)
			return error;
		// Formats numbered after UYVY, such as MJPEG, DV and MPEG, are flagged with 1.
		fd->flags = f.pixel_format > VIDEO_FORMAT_UYVY ? 1 : 0;
		fd->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		copy_name(fd->description, pixel_table[f.pixel_format < NPIXEL ? f.pixel_format : 0].name,
		    sizeof(fd->description));
		fd->pixelformat = pixelformat_to_code(f.pixel_format);
		return 0;
	}
	case VIDIOC_G_FMT:
	case VIDIOC_S_FMT:
	case VIDIOC_TRY_FMT: {
		struct v4l2_format *vf = (struct v4l2_format *)addr;
		int (*m)(void *, struct video_format *) = cmd == VIDIOC_G_FMT ? hw->get_format :
		    cmd == VIDIOC_S_FMT ? hw->set_format : hw->try_format;
		if (m == nullptr)
			return ENOTTY;
		if (cmd == VIDIOC_S_FMT && !writable)
			return EPERM;
		struct video_format f;
		// A get starts from an empty record, whereas set and try pass on what the process asked
		// for.
		if (cmd == VIDIOC_G_FMT)
			memset(&f, 0, sizeof(f));
		else
			v4l2_to_format(vf, &f);
		const int error = m(h, &f);
		if (error != 0)
			return error;
		format_to_v4l2(&f, vf);
		// Keeps the format as the driver adjusted it, because its sample_size decides how large
		// the next buffers are. A try leaves the stored format alone.
		if (cmd == VIDIOC_S_FMT)
			vs->format = f;
		return 0;
	}
	case VIDIOC_REQBUFS:
		return video_reqbufs(sc, (struct v4l2_requestbuffers *)addr);
	case VIDIOC_QUERYBUF:
	case VIDIOC_QUERYBUF50: {
		struct v4l2_buffer tmp, *vb = (struct v4l2_buffer *)addr;
		// The older record is converted into tmp, so the checks and the copy below serve both
		// layouts.
		if (cmd == VIDIOC_QUERYBUF50) {
			buffer50_to_buffer((struct v4l2_buffer50 *)addr, &tmp);
			vb = &tmp;
		}
		if (vb->type != vs->type || vb->index >= vs->nbufs)
			return EINVAL;
		mutex_enter(&vs->lock);
		memcpy(vb, vs->bufs[vb->index]->vb, sizeof(*vb));
		mutex_exit(&vs->lock);
		if (cmd == VIDIOC_QUERYBUF50)
			buffer_to_buffer50(vb, (struct v4l2_buffer50 *)addr);
		return 0;
	}
	case VIDIOC_QBUF:
		return video_qbuf(sc, (struct v4l2_buffer *)addr);
	case VIDIOC_QBUF50: {
		struct v4l2_buffer tmp;
		buffer50_to_buffer((struct v4l2_buffer50 *)addr, &tmp);
		return video_qbuf(sc, &tmp);
	}
	case VIDIOC_DQBUF:
		return video_dqbuf(sc, (struct v4l2_buffer *)addr);
	case VIDIOC_DQBUF50: {
		struct v4l2_buffer tmp;
		buffer50_to_buffer((struct v4l2_buffer50 *)addr, &tmp);
		const int error = video_dqbuf(sc, &tmp);
		// On an error the caller's record is left as it came in.
		if (error == 0)
			buffer_to_buffer50(&tmp, (struct v4l2_buffer50 *)addr);
		return error;
	}
	case VIDIOC_STREAMON:
		return video_stream_on(sc, *(uint32_t *)addr);
	case VIDIOC_STREAMOFF:
		// Stopping an idle stream succeeds before the type is looked at, just as starting a
		// running one does.
		if (!vs->streaming)
			return 0;
		if (*(uint32_t *)addr != vs->type)
			return EINVAL;
		return video_stream_off(sc);
	case VIDIOC_G_STD: {
		// NTSC-M is the one standard reported by its id; another one, or a driver without the
		// method, gives 0.
		uint32_t std = 0;
		if (hw->get_standard != nullptr) {
			const int error = hw->get_standard(h, &std);
			if (error != 0)
				return error;
		}
		*(uint64_t *)addr = std == VIDEO_STD_NTSC_M ? VIDEO_STD_NTSC_M : 0;
		return 0;
	}
	case VIDIOC_S_STD: {
		if (!writable)
			return EPERM;
		const uint64_t id = *(uint64_t *)addr;
		// With no method to call, the one acceptable choice is 0, the value G_STD reports for such
		// a driver.
		if (hw->set_standard == nullptr)
			return id != 0 ? EINVAL : 0;
		return hw->set_standard(h, id == VIDEO_STD_NTSC_M ? VIDEO_STD_NTSC_M : 0);
	}
	case VIDIOC_ENUMSTD:
		return video_enum_standard(sc, (struct v4l2_standard *)addr);
	case VIDIOC_ENUMINPUT: {
		struct v4l2_input *vi = (struct v4l2_input *)addr;
		// A driver that does not list inputs is shown as having a single one, which agrees with
		// G_INPUT reporting 0 and S_INPUT accepting 0.
		if (hw->enum_input == nullptr) {
			if (vi->index != 0)
				return EINVAL;
			memset(vi, 0, sizeof(*vi));
			copy_name(vi->name, "Camera", sizeof(vi->name));
			vi->type = 2;
			return 0;
		}
		struct video_input in;
		memset(&in, 0, sizeof(in));
		v4l2_to_input(vi, &in);
		const int error = hw->enum_input(h, vi->index, &in);
		if (error == 0)
			input_to_v4l2(&in, vi);
		return error;
	}
	case VIDIOC_G_INPUT: {
		if (hw->get_input == nullptr) {
			*(uint32_t *)addr = 0;
			return 0;
		}
		struct video_input in;
		memset(&in, 0, sizeof(in));
		const int error = hw->get_input(h, &in);
		if (error == 0)
			*(uint32_t *)addr = in.index;
		return error;
	}
	case VIDIOC_S_INPUT: {
		if (!writable)
			return EPERM;
		const uint32_t idx = *(uint32_t *)addr;
		if (hw->set_input == nullptr)
			return idx != 0 ? EINVAL : 0;
		struct video_input in;
		memset(&in, 0, sizeof(in));
		in.index = idx;
		return hw->set_input(h, &in);
	}
	case VIDIOC_ENUMAUDIO:
	case VIDIOC_G_AUDIO:
	case VIDIOC_S_AUDIO: {
		struct v4l2_audio *va = (struct v4l2_audio *)addr;
		struct video_audio a;
		memset(&a, 0, sizeof(a));
		int error;
		if (cmd == VIDIOC_ENUMAUDIO) {
			if (hw->enum_audio == nullptr)
				return ENOTTY;
			v4l2_to_audio(va, &a);
			error = hw->enum_audio(h, va->index, &a);
		} else if (cmd == VIDIOC_G_AUDIO) {
			if (hw->get_audio == nullptr)
				return ENOTTY;
			error = hw->get_audio(h, &a);
		} else {
			if (hw->set_audio == nullptr)
				return ENOTTY;
			if (!writable)
				return EPERM;
			v4l2_to_audio(va, &a);
			// Returns directly, since a set has nothing to copy back to the process.
			return hw->set_audio(h, &a);
		}
		if (error == 0)
			audio_to_v4l2(&a, va);
		return error;
	}
	case VIDIOC_G_TUNER:
	case VIDIOC_S_TUNER: {
		struct v4l2_tuner *vt = (struct v4l2_tuner *)addr;
		int (*m)(void *, struct video_tuner *) = cmd == VIDIOC_G_TUNER ? hw->get_tuner :
		    hw->set_tuner;
		if (m == nullptr)
			return ENOTTY;
		if (cmd == VIDIOC_S_TUNER && !writable)
			return EPERM;
		struct video_tuner t;
		memset(&t, 0, sizeof(t));
		// Done for a get as well, so that the driver sees which tuner index is meant.
		v4l2_to_tuner(vt, &t);
		const int error = m(h, &t);
		if (error == 0 && cmd == VIDIOC_G_TUNER)
			tuner_to_v4l2(&t, vt);
		return error;
	}
	case VIDIOC_G_FREQUENCY: {
		struct v4l2_frequency *f = (struct v4l2_frequency *)addr;
		if (hw->get_frequency == nullptr)
			return ENOTTY;
		struct video_frequency vf = {f->tuner, 0};
		const int error = hw->get_frequency(h, &vf);
		if (error != 0)
			return error;
		f->tuner = vf.tuner_index;
		f->type = V4L2_TUNER_ANALOG_TV;
		f->frequency = vf.frequency;
		return 0;
	}
	case VIDIOC_S_FREQUENCY:
		if (hw->set_frequency == nullptr || hw->get_tuner == nullptr)
			return ENOTTY;
		if (!writable)
			return EPERM;
		return video_set_frequency(sc, (struct v4l2_frequency *)addr);
	case VIDIOC_QUERYCTRL:
		return video_query_control(sc, (struct v4l2_queryctrl *)addr);
	case VIDIOC_G_CTRL:
		return video_control(sc, (struct v4l2_control *)addr, false);
	case VIDIOC_S_CTRL:
		if (!writable)
			return EPERM;
		return video_control(sc, (struct v4l2_control *)addr, true);
	default:
		return EINVAL;
	}
}

} // namespace

// Called by a capture driver to attach this class beneath itself. The method table travels as aux,
// and video_attach stores the pointer without copying, so the table has to outlive the device.
device_t
video_attach_mi(const struct video_hw_if *hw, device_t parent)
{
	return config_found_ia(parent, "videobus", (void *)hw, video_print);
}

// Called by the driver for each piece of a frame. The bytes are copied straight into the pool
// behind the buffer at the head of fillq, and the whole step runs under the stream's lock.
void
video_submit_payload(device_t self, const struct video_payload *p)
{
	video_softc *sc = (video_softc *)device_private(self);
	if (sc == nullptr)
		return;
	struct video_stream *vs = &sc->stream;
	mutex_enter(&vs->lock);
	// A new frame number means the previous frame ended without its marker, so it is completed
	// before this piece is stored.
	if (vs->frameno >= 0 && vs->frameno != p->frameno)
		video_stream_sample_done(vs);
	vs->frameno = p->frameno;
	// Once one piece has found no buffer, the rest of the frame goes too, even if a buffer is
	// queued in the meantime; otherwise a frame would begin in its middle.
	if (vs->drop || vs->fillq.head == nullptr) {
		vs->drop = true;
	} else if (p->size > 0) {
		struct v4l2_buffer *vb = vs->fillq.head->vb;
		// The time stamp belongs to the first stored piece, not to the end of the frame.
		if (vb->bytesused == 0) {
			struct timeval tv;
			microtime(&tv);
			vb->tv_sec = tv.tv_sec;
			vb->tv_usec = (int32_t)tv.tv_usec;
		}
		const size_t off = (size_t)vb->offset + vb->bytesused;
		// A piece that does not fit is left out whole. With length 462848 and 460000 bytes used,
		// 2848 remain, so a piece of 3072 is skipped and bytesused stays as it was.
		if (vb->length - vb->bytesused >= p->size && off + p->size <= vs->data.size) {
			scatter_copy(&vs->data, off, (uint8_t *)p->data, p->size, true);
			vb->bytesused += (uint32_t)p->size;
		}
	}
	if (p->end_of_frame)
		video_stream_sample_done(vs);
	mutex_exit(&vs->lock);
}

int
videoopen(dev_t dev, int flags, int, struct lwp *)
{
	video_softc *sc = video_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->dying)
		return EIO;
	// Kept for the blocking decisions in read and DQBUF, which test these flags for FNONBLOCK.
	sc->stream.flags = flags;
	if (sc->hw_if == nullptr)
		return ENXIO;
	device_active(sc->sc_dev, DVA_SYSTEM);
	if (sc->hw_if->open != nullptr) {
		const int error = sc->hw_if->open(sc->hw_softc, flags);
		if (error != 0)
			return error;
	}
	if (sc->hw_if->get_format == nullptr)
		return 0;
	// Loads the driver's current format, so that a read without a prior S_FMT can size its
	// buffers.
	return sc->hw_if->get_format(sc->hw_softc, &sc->stream.format);
}

int
videoclose(dev_t dev, int, int, struct lwp *)
{
	video_softc *sc = video_unit(dev);
	if (sc == nullptr || sc->hw_if == nullptr)
		return ENXIO;
	struct video_stream *vs = &sc->stream;
	device_active(sc->sc_dev, DVA_SYSTEM);
	// The driver is stopped and closed before the buffers go.
	if (vs->streaming)
		(void)video_stream_off(sc);
	if (sc->hw_if->close != nullptr)
		sc->hw_if->close(sc->hw_softc);
	mutex_enter(&vs->lock);
	video_stream_teardown_bufs(vs);
	// Back to no method, so the next opener may choose read or mmap afresh.
	vs->method = VIDEO_STREAM_METHOD_NONE;
	mutex_exit(&vs->lock);
	return 0;
}

int
videoread(dev_t dev, struct uio *uio, int)
{
	video_softc *sc = video_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->dying)
		return EIO;
	struct video_stream *vs = &sc->stream;
	// The first read sets up the buffers and starts the stream. Once REQBUFS has chosen mapping,
	// reads are refused with EBUSY.
	if (vs->method == VIDEO_STREAM_METHOD_NONE) {
		const int error = video_start_read(sc);
		if (error != 0)
			return error;
	} else if (vs->method != VIDEO_STREAM_METHOD_READ) {
		return EBUSY;
	}
	mutex_enter(&vs->lock);
	struct video_buffer *b;
	for (;;) {
		// The head is looked at and not removed, because a short read has to find the same frame
		// again next time.
		b = vs->readyq.head;
		if (b == nullptr) {
			if (vs->flags & FNONBLOCK) {
				mutex_exit(&vs->lock);
				return EAGAIN;
			}
			// Detach wakes sleepers through the same condition variable, so dying is tested after
			// the wait and turns into EIO; a signal gives EINTR.
			if (cv_wait_sig(&vs->sample_cv, &vs->lock) != 0 || sc->dying) {
				mutex_exit(&vs->lock);
				return sc->dying ? EIO : EINTR;
			}
			continue;
		}
		// A frame can end without any stored bytes. Returning it would look like end of file to
		// the reader, so the buffer goes back to fillq and the search goes on.
		if (b->vb->bytesused == 0) {
			video_stream_enqueue(vs, video_stream_dequeue(vs));
			vs->bytes_read = 0;
			continue;
		}
		break;
	}
	mutex_exit(&vs->lock);

	// A read does not cross into the next frame. A frame of 10000 bytes read in requests of 4096
	// yields 4096, 4096 and then 1808.
	size_t len = MIN((size_t)(b->vb->bytesused - vs->bytes_read), (size_t)uio->uio_resid);
	size_t off = (size_t)b->vb->offset + vs->bytes_read;
	int error = 0;
	bool first = true;
	while (len > 0) {
		const size_t pg = off / VIDEO_PAGE, po = off % VIDEO_PAGE;
		const size_t n = MIN(len, VIDEO_PAGE - po);
		error = uiomove(vs->data.pages[pg] + po, n, uio);
		if (error != 0) {
			// If nothing was copied, the error is reported; after at least one chunk the read
			// counts as a short success, and bytes_read keeps the position.
			if (first)
				return error;
			error = 0;
			break;
		}
		first = false;
		vs->bytes_read += (uint32_t)n;
		off += n;
		len -= n;
	}
	// The frame is used up, so its buffer returns to fillq and the next read starts at the
	// beginning of another frame.
	if (vs->bytes_read >= b->vb->bytesused) {
		mutex_enter(&vs->lock);
		video_stream_enqueue(vs, video_stream_dequeue(vs));
		vs->bytes_read = 0;
		mutex_exit(&vs->lock);
	}
	return error;
}

int
videowrite(dev_t, struct uio *, int)
{
	return ENXIO;
}

int
videoioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *)
{
	video_softc *sc = video_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->dying)
		return EIO;
	if (sc->hw_if == nullptr)
		return ENXIO;
	return video_ioctl_dispatch(sc, cmd, addr, flag);
}

int
videopoll(dev_t dev, int events, struct lwp *l)
{
	video_softc *sc = video_unit(dev);
	if (sc == nullptr)
		return POLLERR;
	if (sc->dying)
		return POLLHUP;
	struct video_stream *vs = &sc->stream;
	// Polling before the first read has to start the capture itself, or no frame would ever arrive
	// to wake the poller.
	if (vs->method == VIDEO_STREAM_METHOD_NONE && video_start_read(sc) != 0)
		return POLLERR;
	// The test and the selrecord share one hold of the lock. video_stream_sample_done needs that
	// lock, so a frame cannot become ready between the two and go unnoticed.
	mutex_enter(&vs->lock);
	int revents = 0;
	if (vs->readyq.head != nullptr)
		revents = events & (POLLIN | POLLRDNORM);
	else
		selrecord(l, &vs->sel);
	mutex_exit(&vs->lock);
	return revents;
}

// Offsets count through the pool as a whole, so the offset reported by QUERYBUF leads to that
// buffer. With buffers of 462848 bytes, buffer 1 begins at page 113.
paddr_t
videommap(dev_t dev, off_t off, int)
{
	video_softc *sc = video_unit(dev);
	if (sc == nullptr || sc->dying || off < 0)
		return (paddr_t)-1;
	struct scatter_buf *sb = &sc->stream.data;
	const size_t pg = (size_t)off / VIDEO_PAGE;
	// Covers the empty pool as well: before buffers exist npages is 0, and any offset is refused.
	if (pg >= sb->npages)
		return (paddr_t)-1;
	paddr_t pa;
	if (!pmap_extract(pmap_kernel(), (vaddr_t)sb->pages[pg], &pa))
		return (paddr_t)-1;
	// The device switch expects a page frame number here, not a byte address.
	return (paddr_t)(pa >> PGSHIFT);
}

namespace {

void
video_nostop(struct tty *, int)
{
}

struct tty *
video_notty(dev_t)
{
	return nullptr;
}

} // namespace

const struct cdevsw video_cdevsw = {
	videoopen, videoclose, videoread, videowrite, videoioctl, video_nostop, video_notty,
	videopoll, videommap, seltrue_kqfilter, 0,
};
DEVSW_RECORD(video, nullptr, &video_cdevsw);

struct cfattach video_ca = {
	"video", {nullptr, nullptr}, sizeof(video_softc), DEV_PRIV_SEPARATE, video_match,
	video_attach, video_detach, video_activate, nullptr, nullptr,
};
