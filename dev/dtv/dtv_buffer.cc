// The DVR ring: 128 KiB segments in one scatter buffer. The receiver fills
// the head of the fill queue with the packets of enabled PIDs; full
// segments wait on the ready queue for the reader, who gives them back.
// Transfers need not end on a packet: the cut-off start of one waits for
// the next transfer, and after lost bytes the stream is found again by its
// sync bytes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvvar.h"

int
dtv_buffer_realloc(struct dtv_softc *sc, size_t size)
{
	struct dtv_stream *ds = &sc->sc_stream;
	const int error = dtv_scatter_buf_set_size(&ds->ds_data, size);
	if (error != 0)
		return error;
	const size_t nbufs = howmany(size, DTV_SEGMENT);
	if (nbufs != ds->ds_nbufs) {
		struct dtv_buffer **bufs = nullptr;
		if (nbufs > 0)
			bufs = (struct dtv_buffer **)kmem_zalloc(nbufs * sizeof(*bufs), KM_SLEEP);
		const size_t keep = MIN(nbufs, ds->ds_nbufs);
		for (size_t i = 0; i < keep; i++)
			bufs[i] = ds->ds_buf[i];
		for (size_t i = keep; i < nbufs; i++)
			bufs[i] = (struct dtv_buffer *)kmem_zalloc(sizeof(**bufs), KM_SLEEP);
		for (size_t i = keep; i < ds->ds_nbufs; i++)
			kmem_free(ds->ds_buf[i], sizeof(**bufs));
		if (ds->ds_buf != nullptr)
			kmem_free(ds->ds_buf, ds->ds_nbufs * sizeof(*bufs));
		ds->ds_buf = bufs;
		ds->ds_nbufs = nbufs;
	}
	for (size_t i = 0; i < nbufs; i++) {
		ds->ds_buf[i]->db_offset = i * DTV_SEGMENT;
		ds->ds_buf[i]->db_bytesused = 0;
		ds->ds_buf[i]->db_length = DTV_SEGMENT;
	}
	return 0;
}

int
dtv_buffer_setup(struct dtv_softc *sc)
{
	struct dtv_stream *ds = &sc->sc_stream;
	mutex_enter(&ds->ds_ingress_lock);
	for (size_t i = 0; i < ds->ds_nbufs; i++) {
		ds->ds_buf[i]->db_bytesused = 0;
		SIMPLEQ_INSERT_TAIL(&ds->ds_ingress, ds->ds_buf[i], db_entries);
	}
	mutex_exit(&ds->ds_ingress_lock);
	ds->ds_carrylen = 0;	// a new stream starts on a packet
	return 0;
}

void
dtv_buffer_flush(struct dtv_softc *sc)
{
	struct dtv_stream *ds = &sc->sc_stream;
	mutex_enter(&ds->ds_ingress_lock);
	SIMPLEQ_INIT(&ds->ds_ingress);
	mutex_exit(&ds->ds_ingress_lock);
	mutex_enter(&ds->ds_egress_lock);
	SIMPLEQ_INIT(&ds->ds_egress);
	ds->ds_bytesread = 0;
	mutex_exit(&ds->ds_egress_lock);
}

namespace {

void
dtv_buffer_ready(struct dtv_stream *ds, struct dtv_buffer *db)
{
	mutex_enter(&ds->ds_egress_lock);
	SIMPLEQ_INSERT_TAIL(&ds->ds_egress, db, db_entries);
	cv_broadcast(&ds->ds_sample_cv);
	selnotify(&ds->ds_sel, 0, 0);
	mutex_exit(&ds->ds_egress_lock);
}

// A packet may end one segment and start the next.
void
dtv_buffer_store(struct dtv_softc *sc, const uint8_t *pkt)
{
	struct dtv_stream *ds = &sc->sc_stream;
	size_t resid = TS_PKTLEN;
	while (resid > 0) {
		mutex_enter(&ds->ds_ingress_lock);
		struct dtv_buffer *db = SIMPLEQ_FIRST(&ds->ds_ingress);
		if (db == nullptr) {
			mutex_exit(&ds->ds_ingress_lock);
			sc->sc_dropped++;
			aprint_debug("dropping sample (%zu)\n", resid);
			return;
		}
		const size_t n = MIN(resid, db->db_length - db->db_bytesused);
		struct dtv_scatter_io sio;
		if (dtv_scatter_io_init(&ds->ds_data, (off_t)(db->db_offset + db->db_bytesused), n,
		    &sio))
			dtv_scatter_io_copyin(&sio, pkt + (TS_PKTLEN - resid));
		db->db_bytesused += n;
		resid -= n;
		const bool full = db->db_bytesused == db->db_length;
		if (full)
			SIMPLEQ_REMOVE_HEAD(&ds->ds_ingress, db_entries);
		mutex_exit(&ds->ds_ingress_lock);
		if (full)
			dtv_buffer_ready(ds, db);
	}
}

// Called with the egress lock held; returns with it released.
void
dtv_buffer_recycle(struct dtv_stream *ds, struct dtv_buffer *db)
{
	SIMPLEQ_REMOVE_HEAD(&ds->ds_egress, db_entries);
	ds->ds_bytesread = 0;
	mutex_exit(&ds->ds_egress_lock);
	db->db_bytesused = 0;
	db->db_entries.sqe_next = nullptr;
	mutex_enter(&ds->ds_ingress_lock);
	SIMPLEQ_INSERT_TAIL(&ds->ds_ingress, db, db_entries);
	mutex_exit(&ds->ds_ingress_lock);
}

void
dtv_buffer_packet(struct dtv_softc *sc, const uint8_t *pkt)
{
	if (sc->sc_ts_pidfilter[ts_pid(pkt)] != 0)
		dtv_buffer_store(sc, pkt);
	dtv_demux_write(sc, pkt, TS_PKTLEN);
}

// The next packet start at or after at: a sync byte whose successor one
// packet on is a sync byte too, or one too near the end to tell.
size_t
dtv_buffer_resync(const uint8_t *data, size_t size, size_t at)
{
	for (; at < size; at++) {
		if (data[at] != TS_SYNC)
			continue;
		if (size - at <= TS_PKTLEN || data[at + TS_PKTLEN] == TS_SYNC)
			return at;
	}
	return size;
}

} // namespace

void
dtv_buffer_submit(void *arg, const struct dtv_payload *payload)
{
	struct dtv_softc *sc = (struct dtv_softc *)arg;
	struct dtv_stream *ds = &sc->sc_stream;
	const uint8_t *data = payload->data;
	const size_t size = payload->size;
	size_t at = 0;
	if (ds->ds_carrylen > 0) {
		const size_t need = TS_PKTLEN - ds->ds_carrylen;
		if (size < need) {
			memcpy(ds->ds_carry + ds->ds_carrylen, data, size);
			ds->ds_carrylen += size;
			return;
		}
		// Without the next sync byte where it belongs, bytes were lost
		// between the transfers and the kept start belongs to no packet.
		if (size == need || data[need] == TS_SYNC) {
			memcpy(ds->ds_carry + ds->ds_carrylen, data, need);
			dtv_buffer_packet(sc, ds->ds_carry);
			at = need;
		} else {
			at = dtv_buffer_resync(data, size, 0);
		}
		ds->ds_carrylen = 0;
	}
	while (at < size) {
		const size_t left = size - at;
		if (data[at] != TS_SYNC) {
			// A damaged sync byte in a stream still in step costs one packet.
			if (left == TS_PKTLEN || (left > TS_PKTLEN && data[at + TS_PKTLEN] == TS_SYNC))
				at += TS_PKTLEN;
			else
				at = dtv_buffer_resync(data, size, at + 1);
			continue;
		}
		if (left < TS_PKTLEN) {
			memcpy(ds->ds_carry, data + at, left);
			ds->ds_carrylen = left;
			return;
		}
		dtv_buffer_packet(sc, data + at);
		at += TS_PKTLEN;
	}
}

// Returns only when the whole request is met, or on an error.
int
dtv_buffer_read(struct dtv_softc *sc, struct uio *uio, int ioflag)
{
	struct dtv_stream *ds = &sc->sc_stream;
	while (uio->uio_resid > 0) {
		mutex_enter(&ds->ds_egress_lock);
		struct dtv_buffer *db;
		for (;;) {
			db = SIMPLEQ_FIRST(&ds->ds_egress);
			if (db == nullptr) {
				if (ioflag & IO_NDELAY) {
					mutex_exit(&ds->ds_egress_lock);
					return EAGAIN;
				}
				if (cv_wait_sig(&ds->ds_sample_cv, &ds->ds_egress_lock) != 0) {
					mutex_exit(&ds->ds_egress_lock);
					return EINTR;
				}
				continue;
			}
			if (db->db_bytesused == 0) {
				dtv_buffer_recycle(ds, db);
				mutex_enter(&ds->ds_egress_lock);
				continue;
			}
			break;
		}
		const size_t done = ds->ds_bytesread;
		mutex_exit(&ds->ds_egress_lock);

		const size_t len = MIN(db->db_bytesused - done, (size_t)uio->uio_resid);
		struct dtv_scatter_io sio;
		if (!dtv_scatter_io_init(&ds->ds_data, (off_t)(db->db_offset + done), len, &sio))
			return EIO;
		const size_t before = (size_t)uio->uio_resid;
		const int error = dtv_scatter_io_uiomove(&sio, uio);
		if (error != 0)
			return error;
		const size_t moved = before - (size_t)uio->uio_resid;
		mutex_enter(&ds->ds_egress_lock);
		ds->ds_bytesread += moved;
		if (ds->ds_bytesread >= db->db_bytesused)
			dtv_buffer_recycle(ds, db);
		else
			mutex_exit(&ds->ds_egress_lock);
		if (moved < len)
			return EFAULT;
	}
	return 0;
}

int
dtv_buffer_poll(struct dtv_softc *sc, int, struct lwp *l)
{
	struct dtv_stream *ds = &sc->sc_stream;
	int revents = 0;
	mutex_enter(&ds->ds_egress_lock);
	if (!SIMPLEQ_EMPTY(&ds->ds_egress))
		revents = POLLIN | POLLPRI | POLLOUT;
	else
		selrecord(l, &ds->ds_sel);
	mutex_exit(&ds->ds_egress_lock);
	return revents;
}
