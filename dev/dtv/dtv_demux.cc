// Demultiplexer filters: each open of the demultiplexer minor is a
// descriptor of its own holding either a section filter, which collects
// whole sections of one PID (checked against their CRC on request), or a
// set of PIDs routed to the unit's DVR ring.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvvar.h"

namespace {

// CRC-32 of the MPEG-2 systems layer: polynomial 0x04c11db7, all ones to
// start, most significant bit first, no final inversion.
struct crc_table {
	uint32_t v[256];
};

// Entry i is what byte i leaves when placed in the top eight bits: 1 starts as 0x01000000, is
// 0x80000000 after seven shifts, and the eighth gives v[1] = 0x04c11db7.
constexpr crc_table
crc_make()
{
	crc_table t = {};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i << 24;
		for (int b = 0; b < 8; b++)
			c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
		t.v[i] = c;
	}
	return t;
}

constexpr crc_table crc = crc_make();

} // namespace

// Each call starts afresh, so a section has to be summed in one piece; n = 0 gives 0xffffffff.
uint32_t
dtv_crc32(const uint8_t *p, size_t n)
{
	uint32_t c = 0xffffffffu;
	for (size_t i = 0; i < n; i++)
		c = (c << 8) ^ crc.v[((c >> 24) ^ p[i]) & 0xff];
	return c;
}

namespace {

// The unit's transfer is shared: only the first running descriptor starts the hardware, later ones
// just raise the count. Starting a descriptor that already runs changes nothing and returns 0.
int
dtv_demux_start(struct dtv_demux *dd)
{
	struct dtv_softc *sc = dd->dd_sc;
	int error = 0;
	mutex_enter(&sc->sc_lock);
	if (!dd->dd_running) {
		dd->dd_running = true;
		if (++sc->sc_demux_runcnt == 1) {
			// The segments must be queued before the hardware starts, because dtv_buffer_submit
			// may be called at once and packets for the ring are dropped while its fill queue is
			// empty.
			error = dtv_buffer_setup(sc);
			if (error == 0)
				error = sc->sc_hw->start_transfer(sc->sc_priv, dtv_buffer_submit, sc);
			if (error != 0) {
				// Taken back so that the next start tries the hardware again.
				sc->sc_demux_runcnt--;
				dd->dd_running = false;
			}
		}
	}
	mutex_exit(&sc->sc_lock);
	return error;
}

int
dtv_demux_stop(struct dtv_demux *dd)
{
	struct dtv_softc *sc = dd->dd_sc;
	int error = 0;
	mutex_enter(&sc->sc_lock);
	if (dd->dd_running) {
		KASSERT(sc->sc_demux_runcnt > 0);
		dd->dd_running = false;
		if (--sc->sc_demux_runcnt == 0) {
			error = sc->sc_hw->stop_transfer(sc->sc_priv);
			if (error != 0) {
				// The transfer could not be stopped, so count and flag return to the running state
				// and a later stop tries again.
				sc->sc_demux_runcnt++;
				dd->dd_running = true;
			}
		}
	}
	mutex_exit(&sc->sc_lock);
	return error;
}

// An offset of 0 means that no section is being collected; section_write then ignores packets
// until one starts a section.
void
slot_reset(struct dtv_demux_slot *s)
{
	s->sec_offset = 0;
	s->sec_length = 0;
}

// Whether a section starting at sec (avail bytes in this packet) passes the
// filter; its total length through *total.
bool
section_wanted(const struct dtv_demux *dd, const uint8_t *sec, int avail, size_t *total)
{
	const struct dmx_filter *f = &dd->dd_secfilt.filter;
	// Also catches a pointer field that led past the end of the packet, where avail is zero or
	// negative and sec must not be read. A section with fewer than 16 bytes in its first packet is
	// passed over.
	if (avail < 16)
		return false;
	// A zero mask accepts every first byte. Otherwise filter[0] may have bits set only where the
	// mask has them, or nothing can match.
	if (f->mask[0] != 0 && (sec[0] & f->mask[0]) != f->filter[0])
		return false;
	// The 12-bit length counts the bytes after itself, so three are added for the total: 0xb0,
	// 0x0d gives 13 and a total of 16.
	const size_t len = (size_t)((sec[1] & 0x0f) << 8) | sec[2];
	// Filter bytes 1 and 2 apply to section bytes 3 and 4, past the length. They count only if
	// both masks are set, and then only sections with the 0x80 syntax bit can match.
	if (f->mask[1] != 0 && f->mask[2] != 0) {
		if (len <= 1 || (sec[1] & 0x80) == 0)
			return false;
		if ((sec[3] & f->mask[1]) != f->filter[1] || (sec[4] & f->mask[2]) != f->filter[2])
			return false;
	}
	*total = len + 3;
	return true;
}

// The slot just completed: checked, then delivered or dropped.
void
section_done(struct dtv_demux *dd, struct dtv_demux_slot *s)
{
	if (dd->dd_secfilt.flags & DMX_CHECK_CRC) {
		const size_t n = s->sec_length;
		// With checking requested, a section without the syntax bit is dropped, as is one too
		// short to hold the four CRC bytes, for which c would point before the data.
		if ((s->sec_data[1] & 0x80) == 0 || n < 4) {
			slot_reset(s);
			return;
		}
		const uint8_t *c = &s->sec_data[n - 4];
		const uint32_t want = ((uint32_t)c[0] << 24) | ((uint32_t)c[1] << 16) |
		    ((uint32_t)c[2] << 8) | c[3];
		if (dtv_crc32(s->sec_data, n - 4) != want) {
			slot_reset(s);
			return;
		}
	}
	// A dropped section returns before this, so its slot is used again for the next one.
	dd->dd_wp = (dd->dd_wp + 1) % DTV_NSLOTS;
	dd->dd_nsections++;
	// With every slot full the next one is the oldest unread section: it
	// is emptied when read, not here.
	if (dd->dd_nsections < DTV_NSLOTS)
		slot_reset(&dd->dd_slot[dd->dd_wp]);
	cv_broadcast(&dd->dd_section_cv);
	selnotify(&dd->dd_sel, 0, 0);
}

// Called with the filter's lock held, for one whole packet of its PID.
void
section_write(struct dtv_demux *dd, const uint8_t *pkt)
{
	// Bit 0x10 says that the packet carries a payload; without it there are no section bytes to
	// take.
	if (ts_pid(pkt) != dd->dd_secfilt.pid || (pkt[3] & 0x10) == 0)
		return;
	// dd_wp now stands on the oldest unread section, so new ones are lost until a read frees a
	// slot.
	if (dd->dd_nsections == DTV_NSLOTS)
		return;
	struct dtv_demux_slot *s = &dd->dd_slot[dd->dd_wp];
	const bool start = (pkt[1] & 0x40) != 0;
	// The rest of a section whose start was not accepted or not seen.
	if (s->sec_offset == 0 && !start)
		return;
	int off = 4;
	if (pkt[3] & 0x20) {
		// The adaptation field and its length byte are skipped. At the limit of 182, off becomes
		// 187, which leaves one byte of payload.
		if (pkt[4] > 182)
			return;
		off += pkt[4] + 1;
	}
	if (start) {
		slot_reset(s);
		if (off >= (int)TS_PKTLEN)
			return;
		// The byte at off counts the bytes that precede the new section. If it is 0 and there is
		// no adaptation field, off goes from 4 to 5.
		off += pkt[off] + 1;
		size_t total;
		if (!section_wanted(dd, pkt + off, (int)TS_PKTLEN - off, &total))
			return;
		if (total > DTV_SECTION_MAX)
			return;
		s->sec_length = (uint16_t)total;
	}
	if (off >= (int)TS_PKTLEN)
		return;
	// A section of 200 bytes starting at 5 takes 183 bytes from this packet and min(184, 17) = 17
	// from the next. The limit also keeps whatever follows the section out of the slot.
	const size_t n = MIN((size_t)TS_PKTLEN - (size_t)off, (size_t)(s->sec_length - s->sec_offset));
	memcpy(s->sec_data + s->sec_offset, pkt + off, n);
	s->sec_offset = (uint16_t)(s->sec_offset + n);
	if (s->sec_offset == s->sec_length)
		section_done(dd, s);
}

// Hands out one section per read. If the caller's buffer is smaller, the rest of that section is
// lost, as its slot has been freed by then.
int
dtv_demux_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	struct dtv_demux *dd = (struct dtv_demux *)fp->f_data;
	if (dd == nullptr)
		return ENXIO;
	if (dd->dd_mode != DTV_DEMUX_MODE_SECTION)
		return EIO;
	mutex_enter(&dd->dd_lock);
	while (dd->dd_nsections == 0) {
		if (fp->f_flag & FNONBLOCK) {
			mutex_exit(&dd->dd_lock);
			return EAGAIN;
		}
		const int error = cv_wait_sig(&dd->dd_section_cv, &dd->dd_lock);
		if (error != 0) {
			mutex_exit(&dd->dd_lock);
			return error;
		}
	}
	struct dtv_demux_slot *s = &dd->dd_slot[dd->dd_rp];
	const size_t len = s->sec_length;
	// The section is copied aside because uiomove may fault and sleep, which must not happen under
	// dd_lock; the allocation may not sleep for the same reason. On ENOMEM the section stays
	// queued.
	uint8_t *copy = (uint8_t *)kmem_alloc(DTV_SECTION_MAX, KM_NOSLEEP);
	if (copy == nullptr) {
		mutex_exit(&dd->dd_lock);
		return ENOMEM;
	}
	memcpy(copy, s->sec_data, len);
	// If all slots were full, this is also the slot that section_write fills next, so it must be
	// empty before the lock is released.
	slot_reset(s);
	dd->dd_rp = (dd->dd_rp + 1) % DTV_NSLOTS;
	dd->dd_nsections--;
	mutex_exit(&dd->dd_lock);
	int error = 0;
	// Done after dd_lock is released, because stopping takes sc_lock and may call into the
	// hardware.
	if (dd->dd_secfilt.flags & DMX_ONESHOT)
		error = dtv_demux_stop(dd);
	if (error == 0)
		error = uiomove(copy, MIN(len, (size_t)uio->uio_resid), uio);
	kmem_free(copy, DTV_SECTION_MAX);
	return error;
}

// pid 8192 stands for every PID.
int
pid_set(struct dtv_softc *sc, uint16_t pid, uint8_t on)
{
	if (pid > TS_NPIDS)
		return EINVAL;
	// The table covers PIDs 0 to 8191, so 8192 is never used as an index.
	if (pid == TS_NPIDS)
		memset(sc->sc_ts_pidfilter, on, sizeof(sc->sc_ts_pidfilter));
	else
		sc->sc_ts_pidfilter[pid] = on;
	return 0;
}

int
dtv_demux_ioctl(struct file *fp, u_long cmd, void *data)
{
	struct dtv_demux *dd = (struct dtv_demux *)fp->f_data;
	if (dd == nullptr)
		return ENXIO;
	struct dtv_softc *sc = dd->dd_sc;
	switch (cmd) {
	case DMX_START:
		return dtv_demux_start(dd);
	case DMX_STOP:
		return dtv_demux_stop(dd);
	case DMX_SET_BUFFER_SIZE:
		// Accepted without effect, as sections are kept in a fixed number of slots.
		return 0;
	case DMX_SET_FILTER: {
		const struct dmx_sct_filter_params *p = (const struct dmx_sct_filter_params *)data;
		if (p->pid >= TS_NPIDS)
			return EINVAL;
		mutex_enter(&dd->dd_lock);
		dd->dd_secfilt = *p;
		// Unread sections of the previous filter are discarded. Only slot 0 needs emptying, as
		// section_done empties the others when dd_wp reaches them.
		dd->dd_rp = dd->dd_wp = dd->dd_nsections = 0;
		slot_reset(&dd->dd_slot[0]);
		dd->dd_mode = DTV_DEMUX_MODE_SECTION;
		mutex_exit(&dd->dd_lock);
		return (p->flags & DMX_IMMEDIATE_START) ? dtv_demux_start(dd) : 0;
	}
	case DMX_SET_PES_FILTER: {
		const struct dmx_pes_filter_params *p = (const struct dmx_pes_filter_params *)data;
		if (p->input != DMX_IN_FRONTEND || p->output != DMX_OUT_TSDEMUX_TAP)
			return EINVAL;
		const int error = pid_set(sc, p->pid, 1);
		if (error != 0)
			return error;
		dd->dd_mode = DTV_DEMUX_MODE_PES;
		return (p->flags & DMX_IMMEDIATE_START) ? dtv_demux_start(dd) : 0;
	}
	case DMX_ADD_PID:
	case DMX_REMOVE_PID: {
		// The comparison gives 1 for adding and 0 for removing, so removing 8192 clears the whole
		// table.
		const int error = pid_set(sc, *(const uint16_t *)data, cmd == DMX_ADD_PID);
		if (error == 0)
			dd->dd_mode = DTV_DEMUX_MODE_PES;
		return error;
	}
	default:
		return EINVAL;
	}
}

int
dtv_demux_poll(struct file *fp, int)
{
	struct dtv_demux *dd = (struct dtv_demux *)fp->f_data;
	if (dd == nullptr)
		return POLLERR;
	int revents = 0;
	mutex_enter(&dd->dd_lock);
	// A descriptor that routes PIDs never becomes readable here; its packets are read from the DVR
	// ring.
	if (dd->dd_mode == DTV_DEMUX_MODE_SECTION && dd->dd_nsections > 0)
		revents = POLLIN;
	else
		selrecord(curlwp, &dd->dd_sel);
	mutex_exit(&dd->dd_lock);
	return revents;
}

int
dtv_demux_close(struct file *fp)
{
	struct dtv_demux *dd = (struct dtv_demux *)fp->f_data;
	if (dd == nullptr)
		return ENXIO;
	struct dtv_softc *sc = dd->dd_sc;
	fp->f_data = nullptr;
	const int error = dtv_demux_stop(dd);
	if (error != 0)
		return error;
	// dtv_demux_write walks the list under this lock, so once the descriptor is off it no packet
	// can reach the lock and queues destroyed below.
	mutex_enter(&sc->sc_demux_lock);
	TAILQ_REMOVE(&sc->sc_demux_list, dd, dd_entries);
	mutex_exit(&sc->sc_demux_lock);
	seldestroy(&dd->dd_sel);
	cv_destroy(&dd->dd_section_cv);
	mutex_destroy(&dd->dd_lock);
	kmem_free(dd, sizeof(*dd));
	dtv_common_close(sc);
	return 0;
}

int
dtv_demux_kqfilter(struct file *, struct knote *)
{
	return 0;
}

const struct fileops dtv_demux_fileops = {
	dtv_demux_read, fbadop_write, dtv_demux_ioctl, fnullop_fcntl, dtv_demux_poll,
	fbadop_stat, dtv_demux_close, dtv_demux_kqfilter, fnullop_restart, nullptr, nullptr,
};

} // namespace

// Takes sc_demux_lock first and each dd_lock inside it; code that needs both must keep this order
// to avoid a deadlock.
void
dtv_demux_write(struct dtv_softc *sc, const uint8_t *pkt, size_t len)
{
	KASSERT(len == TS_PKTLEN);
	mutex_enter(&sc->sc_demux_lock);
	struct dtv_demux *dd;
	TAILQ_FOREACH(dd, &sc->sc_demux_list, dd_entries) {
		if (!dd->dd_running || dd->dd_mode != DTV_DEMUX_MODE_SECTION)
			continue;
		mutex_enter(&dd->dd_lock);
		section_write(dd, pkt);
		mutex_exit(&dd->dd_lock);
	}
	mutex_exit(&sc->sc_demux_lock);
}

int
dtv_demux_open(struct dtv_softc *sc, int flags, int, struct lwp *)
{
	// Zeroed memory means not running, no sections and empty slots, so packets pass the descriptor
	// by once it is on the list.
	struct dtv_demux *dd = (struct dtv_demux *)kmem_zalloc(sizeof(*dd), KM_SLEEP);
	if (dd == nullptr)
		return ENOMEM;
	dd->dd_sc = sc;
	dd->dd_mode = DTV_DEMUX_MODE_NONE;
	selinit(&dd->dd_sel);
	mutex_init(&dd->dd_lock, MUTEX_DEFAULT, IPL_VM);
	cv_init(&dd->dd_section_cv, "dtvsec");
	struct file *fp;
	int fd;
	const int error = fd_allocfile(&fp, &fd);
	if (error != 0) {
		seldestroy(&dd->dd_sel);
		cv_destroy(&dd->dd_section_cv);
		mutex_destroy(&dd->dd_lock);
		kmem_free(dd, sizeof(*dd));
		return error;
	}
	mutex_enter(&sc->sc_demux_lock);
	TAILQ_INSERT_TAIL(&sc->sc_demux_list, dd, dd_entries);
	mutex_exit(&sc->sc_demux_lock);
	// dd becomes the file's f_data, where the operations above find it.
	return fd_clone(fp, (unsigned)fd, flags, &dtv_demux_fileops, dd);
}
