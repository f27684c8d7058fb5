// The SCSI/ATAPI midlayer on a software host adapter whose answers the
// tests script: allocation and queue order, polled and busy transfers,
// QUEUE FULL, holds and thaws, sense interpretation, the SCSI bus probe and
// the pass-through ioctl.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/thread/thread_env.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "sys/scsiio.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "kern/kern_physio.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsiconf.h"
#include "dev/scsipi/sdvar.h"
#include "dev/scsipi/atapiconf.h"
#include "dev/scsipi/cdvar.h"
#include "dev/scsipi/stvar.h"
#include "sys/iostat.h"
#include "sys/disklabel.h"
#include "sys/stat.h"
#include "sys/conf.h"
#include "sys/dkio.h"
#include "common/lib/libprop/proplib.h"
#include "sys/rnd.h"
#include "sys/cprng.h"

extern int hz;
extern struct cfattach scsibus_ca, uk_ca, sd_ca, cd_ca;

namespace {

// ---- the software adapter ----

struct step {
	int result;
	uint8_t status;
	uint8_t key, asc;	// sense answered to the REQUEST SENSE that follows
};

struct target {
	bool present;
	uint8_t inq[74];
	uint64_t nblocks;	// a disk: its capacity in blocks
	uint32_t blksize;	// 512 when 0
	int blkdesc;		// mode page 0: none, no descriptor, stuck at 2048, settable
	bool tape;
	bool cache_page;	// answers MODE SENSE/SELECT of the caching page
	uint8_t cache_byte2;	// its read-cache-disable and write-cache-enable byte
	int selects;		// MODE SELECTs taken
	uint64_t rbc_blocks;	// the device parameters page's count (0: no page)
	uint16_t profile;	// an MMC drive's current profile (0: none)
	uint8_t	audio[16];	// its audio-control page
	uint32_t reserved;	// the last RESERVE TRACK size
	uint32_t msaddr;	// a second session's start, 0: one session
	uint32_t first_lba;	// where the TOC puts the first track
	uint16_t dvd_len;	// the length field of the other DVD structures
	bool no_info;		// no disc or track information commands
	uint16_t toc_len;	// the TOC's length field, either form (0: its own)
	uint8_t page5[52];	// the write parameters page as last selected
	bool track_at_0;	// track information puts the track at block 0
	uint32_t track_size;	// and gives this size
	bool disc_ids;		// disc information carries the disc's identifiers
	const uint8_t *features;	// GET CONFIGURATION's descriptors instead of its own
	int features_len;
	// A geometry page (4 or 5, from its code byte; 0: none) behind geom_bd
	// bytes of block descriptors, which disabling them may drop or refuse.
	uint8_t geom[32];
	uint8_t geom_bd;
	bool geom_dbd_ignored, geom_dbd_refused;
	// READ CAPACITY refused, and the READ FORMAT CAPACITIES answer.
	bool no_rcap;
	uint8_t fmtcap[12];
};

// A two-track CD-ROM's full TOC (session 1): the first and last track, the
// lead-out at 00:10:00, tracks at 00:02:00 and 00:04:00, and the next
// writable address at 00:03:00; minute/second/frame addresses count 150
// blocks before block 0.
const uint8_t full_toc[] = {
	1, 0x14, 0, 0xa0, 0, 0, 0, 0, 1, 0, 0,
	1, 0x14, 0, 0xa1, 0, 0, 0, 0, 2, 0, 0,
	1, 0x14, 0, 0xa2, 0, 0, 0, 0, 0, 10, 0,
	1, 0x14, 0, 1, 0, 0, 0, 0, 0, 2, 0,
	1, 0x14, 0, 2, 0, 0, 0, 0, 0, 4, 0,
	1, 0x54, 0, 0xb0, 0, 3, 0, 0, 0, 0, 0,
};

// The tape of the tape target: records (their length and first byte) and
// filemarks, and the position.
struct tape_item {
	int len;		// 0: a filemark
	uint8_t fill;
};
struct tape_item tape[32];
int ntape, tpos;
// The tape drive's data-compression page: enabled, and the selects of it.
bool tape_dce;
bool tape_absent;	// TEST UNIT READY answers NOT READY
int tape_comp_selects;
// The device-configuration page's compression byte.
uint8_t tape_cfg_comp;
// The last MODE SELECT's header and block descriptor.
uint8_t tape_select[12];
// The block limits, density and write protection the drive reports.
uint32_t tape_blkmin = 512, tape_blkmax = 65535;
uint8_t tape_density;
bool tape_wp;
// READ POSITION's flags byte (0x04: the position is unknown).
uint8_t tape_pos_flags;

bool tape_command(struct tha *, struct scsipi_xfer *);

// The written blocks of the disk targets; unwritten blocks read as a
// pattern of their number.
struct stored {
	uint64_t lba;
	uint8_t data[2048];
};
struct stored store[32];
int nstored;
// The block transfers the disk targets ran: first block and count.
struct {
	uint64_t lba;
	uint32_t n;
} reads[16];
int nreads;

uint8_t *
block_of(uint64_t lba, bool create)
{
	for (int i = 0; i < nstored; i++)
		if (store[i].lba == lba)
			return store[i].data;
	if (!create || nstored == 32)
		return nullptr;
	store[nstored].lba = lba;
	return store[nstored++].data;
}

uint64_t
be(const uint8_t *p, int n)
{
	uint64_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 8 | p[i];
	return v;
}

void
put(uint8_t *p, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

// The block commands of a disk target; false for an unknown command.
bool
disk_command(struct target *t, struct scsipi_xfer *xs)
{
	const uint8_t *c = xs->xs_cdb;
	uint64_t lba = 0, n = 0;
	bool write = false;
	const uint32_t bs = t->blksize ? t->blksize : 512;
	switch (c[0]) {
	case 0x23:
		if (!t->no_rcap)
			return false;
		memcpy(xs->xs_databuf, t->fmtcap, (size_t)(xs->xs_buflen < 12 ? xs->xs_buflen : 12));
		xs->xs_leftover = xs->xs_buflen < 12 ? 0 : xs->xs_buflen - 12;
		return true;
	case 0x25:
		if (t->no_rcap)
			return false;
		put(xs->xs_databuf, t->nblocks - 1 > 0xfffffffeu ? 0xffffffffu : t->nblocks - 1, 4);
		put(xs->xs_databuf + 4, bs, 4);
		xs->xs_leftover = 0;
		return true;
	case 0x9e:
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		put(xs->xs_databuf, t->nblocks - 1, 8);
		put(xs->xs_databuf + 8, bs, 4);
		xs->xs_leftover = 0;
		return true;
	case 0x35:
	case 0x1e:
	case 0x1b:
	case 0x00:
		return true;
	case 0x1a: {		// MODE SENSE(6): no block descriptors
		int page = c[2] & 0x3f, pc = c[2] >> 6;
		uint8_t m[32];
		memset(m, 0, sizeof(m));
		if (t->geom[0] != 0 && page == (t->geom[0] & 0x3f)) {
			const bool dbd = (c[1] & 0x08) != 0;
			if (dbd && t->geom_dbd_refused)
				return false;
			uint8_t g[80];
			memset(g, 0, sizeof(g));
			const int bd = dbd && !t->geom_dbd_ignored ? 0 : t->geom_bd;
			const int len = t->geom[1] + 2;
			g[0] = (uint8_t)(3 + bd + len);
			g[3] = (uint8_t)bd;
			memcpy(g + 4 + bd, t->geom, (size_t)len);
			int n = xs->xs_buflen < 4 + bd + len ? xs->xs_buflen : 4 + bd + len;
			memcpy(xs->xs_databuf, g, (size_t)n);
			xs->xs_leftover = xs->xs_buflen - n;
			return true;
		}
		if (page == 8 && t->cache_page) {
			m[4] = 0x88;
			m[5] = 18;
			m[6] = pc == 1 ? 0x05 : t->cache_byte2;
		} else if (page == 0x0e && t->profile != 0) {
			memcpy(m + 4, t->audio, 16);
			m[4] = 0x0e;
			m[5] = 14;
			if (pc == 1)
				for (int i = 8; i < 16; i++)
					m[4 + i] = 0xff;
		} else if (page == 0 && t->blkdesc != 0) {
			if (t->blkdesc > 1) {
				m[3] = 8;
				put(m + 4 + 5, t->blkdesc == 2 ? 2048 : bs, 3);
			}
			m[0] = (uint8_t)(3 + m[3]);
			int n = xs->xs_buflen < 12 ? xs->xs_buflen : 12;
			memcpy(xs->xs_databuf, m, (size_t)n);
			xs->xs_leftover = xs->xs_buflen - n;
			return true;
		} else if (page == 6 && t->rbc_blocks != 0) {
			m[4] = 6;
			m[5] = 11;
			put(m + 7, 512, 2);
			put(m + 9, t->rbc_blocks, 5);
		} else
			return false;
		m[0] = (uint8_t)(3 + 2 + m[5]);
		int n = xs->xs_buflen < 32 ? xs->xs_buflen : 32;
		memcpy(xs->xs_databuf, m, (size_t)n);
		xs->xs_leftover = xs->xs_buflen - n;
		return true;
	}
	case 0x15:		// MODE SELECT(6) of the caching or audio page, or a block length
		if (t->blkdesc == 3 && c[4] == 12 && xs->xs_databuf[3] == 8 && xs->xs_databuf[0] == 0) {
			t->blksize = (uint32_t)be(xs->xs_databuf + 4 + 5, 3);
			t->selects++;
			return true;
		}
		if (t->profile != 0 && (xs->xs_databuf[4] & 0x3f) == 0x0e) {
			memcpy(t->audio, xs->xs_databuf + 4, 16);
			t->selects++;
			return true;
		}
		if (!t->cache_page || c[4] < 4 + 20 || xs->xs_databuf[4] != 8)
			return false;
		t->cache_byte2 = xs->xs_databuf[6];
		t->selects++;
		return true;
	case 0x43: {		// READ TOC: one data track and the lead-out
		if (c[2] == 2) {
			memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
			put(xs->xs_databuf, t->toc_len ? t->toc_len : 2 + sizeof(full_toc), 2);
			xs->xs_databuf[2] = xs->xs_databuf[3] = 1;
			int n = xs->xs_buflen - 4 < (int)sizeof(full_toc) ? xs->xs_buflen - 4 :
			    (int)sizeof(full_toc);
			if (n > 0)
				memcpy(xs->xs_databuf + 4, full_toc, (size_t)n);
			xs->xs_leftover = 0;
			return true;
		}
		uint8_t toc[20];
		memset(toc, 0, sizeof(toc));
		if (c[9] == 0x40 && t->msaddr != 0) {
			// Session information: the last session starts at track 2.
			toc[1] = 10;
			toc[2] = 1;
			toc[3] = 2;
			toc[6] = 2;
			put(toc + 8, t->msaddr, 4);
			int n = xs->xs_buflen < 12 ? xs->xs_buflen : 12;
			memcpy(xs->xs_databuf, toc, (size_t)n);
			xs->xs_leftover = xs->xs_buflen - n;
			return true;
		}
		put(toc, t->toc_len ? t->toc_len : 18, 2);
		toc[2] = toc[3] = 1;
		toc[5] = 0x14;
		toc[6] = 1;
		put(toc + 8, t->first_lba, 4);
		toc[13] = 0x14;
		toc[14] = 0xaa;
		put(toc + 16, t->nblocks, 4);
		int n = xs->xs_buflen < 20 ? xs->xs_buflen : 20;
		memcpy(xs->xs_databuf, toc, (size_t)n);
		xs->xs_leftover = xs->xs_buflen - n;
		return true;
	}
	case 0x4b:
	case 0x45:
	case 0x47:
	case 0x58:
	case 0x5b:
	case 0xa6:
		return t->profile != 0;
	case 0x53:
		t->reserved = (uint32_t)be(c + 5, 4);
		return t->profile != 0;
	case 0x46: {		// GET CONFIGURATION: track at once, incremental streaming
		if (t->profile == 0)
			return false;
		if (t->features != nullptr) {
			memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
			put(xs->xs_databuf, (uint64_t)(4 + t->features_len), 4);
			put(xs->xs_databuf + 6, t->profile, 2);
			int n = xs->xs_buflen - 8 < t->features_len ? xs->xs_buflen - 8 : t->features_len;
			if (n > 0)
				memcpy(xs->xs_databuf + 8, t->features, (size_t)n);
			xs->xs_leftover = 0;
			return true;
		}
		uint8_t g[32];
		memset(g, 0, sizeof(g));
		put(g, 28 - 4 + 4, 4);
		put(g + 6, t->profile, 2);
		put(g + 8, 0x2d, 2);
		g[10] = 0x01;
		g[11] = 4;
		put(g + 16, 0x21, 2);
		g[18] = 0x01;
		g[19] = 8;
		g[22] = 0x01;	// zero-loss linking
		g[24] = 7;	// link block penalty
		int n = xs->xs_buflen < 32 ? xs->xs_buflen : 32;
		memcpy(xs->xs_databuf, g, (size_t)n);
		xs->xs_leftover = xs->xs_buflen - n;
		return true;
	}
	case 0x51: {		// READ DISC INFORMATION: an appendable disc of two tracks
		if (t->profile == 0 || t->no_info)
			return false;
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		uint8_t *d = xs->xs_databuf;
		d[1] = 32;
		d[2] = 0x01;
		d[3] = 1;
		d[4] = 1;
		d[5] = 1;
		d[6] = 2;
		d[7] = 0x20;
		if (t->disc_ids) {
			d[7] |= 0x80 | 0x40 | 0x10;
			put(d + 12, 0x01020304, 4);
			put(d + 24, 0x1112131415161718ull, 8);
			d[32] = 0x77;
		}
		xs->xs_leftover = 0;
		return true;
	}
	case 0x52: {		// READ TRACK INFORMATION
		if (t->profile == 0 || t->no_info)
			return false;
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		uint8_t *d = xs->xs_databuf;
		d[1] = 34;
		d[2] = c[5];
		d[3] = 1;
		d[5] = 0x04;		// data track, recorded in one go
		d[6] = 0x41;		// blank, data mode 1
		d[7] = 0x01;		// next writable address valid
		put(d + 8, t->track_at_0 ? 0 : 100 * c[5], 4);
		put(d + 12, 100 * c[5] + 50, 4);
		put(d + 20, 16, 4);
		put(d + 24, t->track_size, 4);
		xs->xs_leftover = 0;
		return true;
	}
	case 0x5a:		// MODE SENSE(10) of the write parameters page
		if (t->profile == 0 || (c[2] & 0x3f) != 5 || xs->xs_buflen < 60)
			return false;
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		put(xs->xs_databuf, 58, 2);
		xs->xs_databuf[8] = 0x05;
		xs->xs_databuf[9] = 0x32;
		memcpy(xs->xs_databuf + 10, t->page5 + 2, 50);
		xs->xs_leftover = 0;
		return true;
	case 0x55:		// MODE SELECT(10) of the write parameters page
		if (t->profile == 0 || xs->xs_buflen != 60 || (xs->xs_databuf[8] & 0x3f) != 5)
			return false;
		memcpy(t->page5, xs->xs_databuf + 8, 52);
		t->selects++;
		return true;
	case 0x42: {		// READ SUB-CHANNEL: 12 bytes of position data
		if (t->profile == 0)
			return false;
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		uint8_t q[16] = {0, 0x11, 0, 12, 1, 0x14, 1, 1};
		int n = xs->xs_buflen < 16 ? xs->xs_buflen : 16;
		memcpy(xs->xs_databuf, q, (size_t)n);
		xs->xs_leftover = xs->xs_buflen - n;
		return true;
	}
	case 0xad: {		// READ DVD STRUCTURE, physical format of layer 0
		if (t->profile == 0)
			return false;
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		uint8_t *d = xs->xs_databuf;
		if (c[7] != 0) {
			// Another structure: its length field, then bytes of their offset.
			put(d, t->dvd_len, 2);
			for (int i = 4; i < xs->xs_buflen; i++)
				d[i] = (uint8_t)i;
			xs->xs_leftover = 0;
			return true;
		}
		put(d, 2050, 2);
		d[4] = 0x01;
		d[5] = 0x02;
		d[6] = 0x01;
		put(d + 8, 0x30000, 4);
		put(d + 12, 0x26053f, 4);
		d[20] = 0x80;
		xs->xs_leftover = 0;
		return true;
	}
	case 0x0a:
		write = true;
		[[fallthrough]];
	case 0x08:
		lba = be(c + 1, 3) & 0x1fffff;
		n = c[4] ? c[4] : 256;
		break;
	case 0x2a:
		write = true;
		[[fallthrough]];
	case 0x28:
		lba = be(c + 2, 4);
		n = be(c + 7, 2);
		break;
	case 0x8a:
		write = true;
		[[fallthrough]];
	case 0x88:
		lba = be(c + 2, 8);
		n = be(c + 10, 4);
		break;
	default:
		return false;
	}
	reads[nreads < 16 ? nreads++ : 15] = {lba, (uint32_t)n};
	for (uint64_t i = 0; i < n; i++) {
		uint8_t *p = xs->xs_databuf + i * bs;
		uint8_t *b = block_of(lba + i, write);
		if (write)
			memcpy(b, p, bs);
		else if (b != nullptr)
			memcpy(p, b, bs);
		else
			for (uint32_t j = 0; j < bs; j++)
				p[j] = (uint8_t)((lba + i) * 3 + j / 512);
	}
	xs->xs_leftover = 0;
	return true;
}

struct tha {
	struct scsipi_adapter a;
	struct scsipi_channel c;
	device_t dev;
	struct step steps[16];
	int nsteps, next;
	bool hold;			// keep transfers instead of finishing them
	struct scsipi_xfer *held[16];
	int nheld;
	uint8_t ops[64];		// opcodes run, in order
	uint8_t op_chan[64];		// and the channel of each
	int nops;
	// Each command run as the adapter saw it, in order, like ops.
	struct {
		uint8_t cdb[16];
		int cdblen, buflen, tries, time_ms, ctl;
		uint8_t tagmsg, tagnum;
	} sent[64];
	int grows;
	uint8_t sense_key, sense_asc;
	struct target targets[16];
};

struct tha *cur;

// Sense bits beyond key and code for the next REQUEST SENSE: byte 2's
// filemark/EOM/ILI bits and a valid information field.
uint8_t sense_bits;
bool sense_valid;
int32_t sense_info;

void
fill_sense(struct scsipi_xfer *xs, uint8_t key, uint8_t asc)
{
	memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
	xs->xs_databuf[0] = (uint8_t)(0x70 | (sense_valid ? 0x80 : 0));
	xs->xs_databuf[2] = (uint8_t)(key | sense_bits);
	for (int i = 0; i < 4; i++)
		xs->xs_databuf[3 + i] = (uint8_t)((uint32_t)sense_info >> (8 * (3 - i)));
	sense_bits = 0;
	sense_valid = false;
	sense_info = 0;
	xs->xs_databuf[7] = 10;
	xs->xs_databuf[12] = asc;
	xs->xs_leftover = 0;
}

void
tha_finish(struct tha *h, struct scsipi_xfer *xs)
{
	uint8_t op = xs->xs_cdb[0];
	if (op == 0x03) {
		fill_sense(xs, h->sense_key, h->sense_asc);
		xs->xs_result = XS_R_OK;
		scsipi_done(xs);
		return;
	}
	if (h->next < h->nsteps) {
		struct step *s = &h->steps[h->next++];
		xs->xs_result = s->result;
		xs->xs_status_byte = s->status;
		h->sense_key = s->key;
		h->sense_asc = s->asc;
		scsipi_done(xs);
		return;
	}
	struct target *t = &h->targets[xs->xs_owner->periph_tgt];
	if (op == 0x12) {
		if (!t->present) {
			xs->xs_result = XS_R_NOTARGET;
			scsipi_done(xs);
			return;
		}
		int n = xs->xs_buflen < 74 ? xs->xs_buflen : 74;
		if (n > 0)
			memcpy(xs->xs_databuf, t->inq, (size_t)n);
		xs->xs_leftover = 0;
	} else if (t->tape) {
		if (!tape_command(h, xs))
			return;
	} else if (t->nblocks != 0 && !disk_command(t, xs)) {
		// ILLEGAL REQUEST, invalid command operation code.
		xs->xs_result = XS_R_TARGET_BUSY;
		xs->xs_status_byte = SCSI_CHECK;
		h->sense_key = 5;
		h->sense_asc = 0x20;
		scsipi_done(xs);
		return;
	}
	xs->xs_result = XS_R_OK;
	scsipi_done(xs);
}

void
tha_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct tha *h = cur;
	switch (req) {
	case SCSIPI_REQ_RUN: {
		auto *xs = (struct scsipi_xfer *)arg;
		if (h->nops < 64) {
			h->op_chan[h->nops] = (uint8_t)chan->chn_number;
			auto *r = &h->sent[h->nops];
			memcpy(r->cdb, xs->xs_cdb, (size_t)(xs->xs_cdblen < 16 ? xs->xs_cdblen : 16));
			r->cdblen = xs->xs_cdblen;
			r->buflen = xs->xs_buflen;
			r->tries = xs->xs_tries_left;
			r->time_ms = xs->xs_time_ms;
			r->ctl = xs->xs_ctl;
			r->tagmsg = xs->xs_tagmsg;
			r->tagnum = xs->xs_tagnum;
			h->ops[h->nops++] = xs->xs_cdb[0];
		}
		if (h->hold && (xs->xs_ctl & XS_CTL_POLLED) == 0) {
			h->held[h->nheld++] = xs;
			return;
		}
		tha_finish(h, xs);
		return;
	}
	case SCSIPI_REQ_GROW:
		h->grows++;
		chan->chn_hba->hba_slots++;
		return;
	case SCSIPI_REQ_SETMODE:
		return;
	}
}

void tha_minphys(struct buf *bp) { if (bp->b_bcount > 256) bp->b_bcount = 256; }

int tha_match(device_t, cfdata_t, void *) { return 1; }
void tha_attach(device_t, device_t, void *) {}
// The software adapter is an attachment of its own under the umass driver,
// whose devices the configuration gives a scsibus child.
struct cfattach tha_ca = {"tha", {}, 16, DVF_PRIV_ALLOC, tha_match, tha_attach, nullptr, nullptr, nullptr,
	nullptr};

// A peripheral driver that takes every device offered.
struct scsipi_periph *attached[32];
int nattached;
int tuk_match(device_t, cfdata_t, void *) { return 1; }
void
tuk_attach(device_t, device_t self, void *aux)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	sa->sa_periph->periph_dev = self;
	attached[nattached++] = sa->sa_periph;
}
struct cfattach tuk_ca = {"uk", {}, 16, DVF_PRIV_ALLOC, tuk_match, tuk_attach, nullptr, nullptr, nullptr,
	nullptr};

struct tha *
tha_setup(int ntargets, int nluns)
{
	disk_boot(false);
	static struct tha h;
	memset(&h, 0, sizeof(h));
	cur = &h;
	(void)config_cfattach_attach("umass", &tha_ca);
	(void)config_cfattach_attach("scsibus", &scsibus_ca);
	// The test driver stands in for the configuration's own; the disk and
	// CD drivers come back only where a test wants them.
	(void)config_cfattach_detach("uk", &uk_ca);
	(void)config_cfattach_detach("sd", &sd_ca);
	(void)config_cfattach_detach("cd", &cd_ca);
	(void)config_cfattach_attach("uk", &tuk_ca);
	static struct cfdata cf = {"umass", "tha", 0, FSTATE_STARRED, nullptr, 0, nullptr};
	h.dev = config_attach_pseudo(&cf);
	KASSERT(h.dev != nullptr);
	h.a.hba_dev = h.dev;
	h.a.hba_nchan = 1;
	h.a.hba_slots = 8;
	h.a.hba_periph_max = 8;
	h.a.hba_request = tha_request;
	h.a.hba_minphys = tha_minphys;
	h.c.chn_btype = &scsi_bustype;
	h.c.chn_hba = &h.a;
	h.c.chn_targets = ntargets;
	h.c.chn_luns = nluns;
	h.c.chn_own_id = ntargets - 1;
	h.c.chn_opts = CHN_F_SKIP_DELAY;
	return &h;
}

// A channel with its completion thread and one periph, without a bus.
struct scsipi_periph *
bare_periph(struct tha *h, int slots)
{
	h->c.chn_label = "tbus0";
	KASSERT(scsipi_channel_init(&h->c) == 0);
	while ((h->c.chn_opts & CHN_F_WORKER_UP) == 0)
		kpause("twait", false, 1, nullptr);
	struct scsipi_periph *p = scsipi_alloc_periph(KM_SLEEP);
	p->periph_bus = &h->c;
	p->periph_slots = slots;
	p->periph_tgt = 0;
	p->periph_ansi = 3;
	scsipi_insert_periph(&h->c, p);
	return p;
}

int
tur(struct scsipi_periph *p, int flags, int retries)
{
	uint8_t cmd[6] = {0, 0, 0, 0, 0, 0};
	return scsipi_command(p, cmd, 6, nullptr, 0, retries, 1000, nullptr, flags);
}

}  // namespace

namespace {

// A command as the adapter must see it: the CDB, its length, the data
// length, tries, time limit and the control bits a driver chooses.
struct want_cmd {
	uint8_t cdb[12];
	int cdblen, buflen, tries, time_ms, ctl;
};

constexpr int CTL_CHOSEN = XS_CTL_IN | XS_CTL_OUT | XS_CTL_QUIET | XS_CTL_OK_ILLREQ |
    XS_CTL_OK_NOTREADY | XS_CTL_OK_MEDIACHG | XS_CTL_DEV_RESET;

// The commands h ran from index from on must be exactly want[0..n); a
// mismatch shows the request, the command's index and the field in the
// high bits of both sides.
void
expect_sent_at(struct tha *h, int from, const struct want_cmd *want, int n, u_long ioc)
{
	const uint64_t req = (uint64_t)ioc << 32;
	KT_EXPECT(from + n <= h->nops);
	for (int i = 0; i < n && from + i < h->nops; i++) {
		const auto &w = want[i];
		const auto &g = h->sent[from + i];
		const uint64_t at = req | (uint64_t)i << 28;
		for (int j = 0; j < w.cdblen && j < 12; j++)
			KT_EXPECT_EQ(at | (uint64_t)j << 20 | g.cdb[j], at | (uint64_t)j << 20 | w.cdb[j]);
		const int got[] = {g.cdblen, g.buflen, g.tries, g.time_ms, g.ctl & CTL_CHOSEN};
		const int exp[] = {w.cdblen, w.buflen, w.tries, w.time_ms, w.ctl};
		for (int k = 0; k < 5; k++)
			KT_EXPECT_EQ(at | (uint64_t)(0x10 + k) << 20 | ((uint32_t)got[k] & 0xfffff),
			    at | (uint64_t)(0x10 + k) << 20 | ((uint32_t)exp[k] & 0xfffff));
	}
}

void
expect_sent(struct tha *h, int from, const struct want_cmd *want, int n, u_long ioc)
{
	const uint64_t req = (uint64_t)ioc << 32;
	KT_EXPECT_EQ(req | (uint32_t)(h->nops - from), req | (uint32_t)n);
	expect_sent_at(h, from, want, n, ioc);
}

}  // namespace

KTEST(scsipi, a_priority_transfer_is_allocated_at_inuse_equal_slots_not_above)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 2);
	p->periph_inuse = 2;
	struct scsipi_xfer *xs = scsipi_get_xs(p, XS_CTL_PRIO | XS_CTL_NOWAIT);
	KT_ASSERT(xs != nullptr);
	KT_EXPECT(scsipi_get_xs(p, XS_CTL_NOWAIT) == nullptr);
	int s = splbio();
	scsipi_put_xs(xs);
	splx(s);
	p->periph_inuse = 3;
	KT_EXPECT(scsipi_get_xs(p, XS_CTL_PRIO | XS_CTL_NOWAIT) == nullptr);
}

// A transfer that cannot be had without waiting gives back the opening it
// took (a slot, or the priority one) and keeps no transfer; a command asked
// not to wait fails with ENOMEM; the next request gets its transfer.
KTEST(scsipi, a_transfer_that_cannot_be_had_gives_back_its_opening)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 2);
	const int flags[] = {XS_CTL_NOWAIT, XS_CTL_PRIO | XS_CTL_NOWAIT};
	for (int f : flags) {
		ktest_allocfail_nth(1);
		KT_EXPECT(scsipi_get_xs(p, f) == nullptr);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(p->periph_inuse, 0);
		KT_EXPECT_EQ(p->periph_state & PSTATE_PRIO_BUSY, 0);
		KT_EXPECT(TAILQ_EMPTY(&p->periph_xfers));
		struct scsipi_xfer *xs = scsipi_get_xs(p, f);
		KT_ASSERT(xs != nullptr);
		KT_EXPECT_EQ(p->periph_inuse, (f & XS_CTL_PRIO) ? 0 : 1);
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
		KT_EXPECT_EQ(p->periph_inuse, 0);
	}
	const int ops = h->nops;
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(tur(p, XS_CTL_NOWAIT, 0), ENOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(h->nops, ops);
	KT_EXPECT_EQ(p->periph_inuse, 0);
	KT_EXPECT_EQ(tur(p, XS_CTL_NOWAIT, 0), 0);
	KT_EXPECT_EQ(h->nops, ops + 1);
}

KTEST(scsipi, a_requeued_transfer_goes_behind_the_first_never_requeued_one_of_its_periph)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	struct scsipi_periph *q = scsipi_alloc_periph(KM_SLEEP);
	q->periph_bus = &h->c;
	q->periph_slots = 4;
	scsipi_channel_freeze(&h->c, 1);
	struct scsipi_xfer *a = scsipi_get_xs(q, 0), *b = scsipi_get_xs(p, 0),
	    *c = scsipi_get_xs(p, 0), *r = scsipi_get_xs(p, 0);
	KT_EXPECT_EQ(scsipi_enqueue(a), 0);
	KT_EXPECT_EQ(scsipi_enqueue(b), 0);
	KT_EXPECT_EQ(scsipi_enqueue(c), 0);
	r->xs_requeues = 1;
	KT_EXPECT_EQ(scsipi_enqueue(r), 0);
	struct scsipi_xfer *order[4];
	int n = 0;
	struct scsipi_xfer *x;
	TAILQ_FOREACH(x, &h->c.chn_waitq, xs_chanlink)
		order[n++] = x;
	KT_ASSERT_EQ(n, 4);
	KT_EXPECT(order[0] == a && order[1] == b && order[2] == r && order[3] == c);
}

KTEST(scsipi, a_polled_transfer_on_a_busy_queue_fails_with_eagain)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	scsipi_channel_freeze(&h->c, 1);
	struct scsipi_xfer *a = scsipi_get_xs(p, 0);
	KT_EXPECT_EQ(scsipi_enqueue(a), 0);
	(void)console_take();
	KT_EXPECT_EQ(tur(p, XS_CTL_POLLED, 0), EAGAIN);
	KT_EXPECT(strstr(console_take(), "probe(umass0:0:0:0): should have flushed queue?\n") !=
	    nullptr);
}

KTEST(scsipi, queue_full_with_one_in_use_of_four_leaves_one_opening)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	h->steps[0] = {XS_R_TARGET_BUSY, SCSI_QUEUE_FULL, 0, 0};
	h->nsteps = 1;
	(void)console_take();
	KT_EXPECT_EQ(tur(p, 0, 2), 0);
	KT_EXPECT_EQ(p->periph_slots, 1);
	KT_EXPECT(strstr(console_take(), "QUEUE FULL resulted in 0 openings\n") != nullptr);
	KT_EXPECT_EQ(h->nops, 2);
}

// A target that times out is tried once and again for each retry, then
// fails; one answer within the retries is a success.
KTEST(scsipi, a_timed_out_command_is_tried_once_per_retry_more_and_then_fails)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	for (int i = 0; i < 3; i++)
		h->steps[i] = {XS_R_TIMED_OUT, 0, 0, 0};
	h->nsteps = 2;
	KT_EXPECT_EQ(tur(p, 0, 2), 0);
	KT_EXPECT_EQ(h->nops, 3);
	h->next = 0;
	h->nsteps = 3;
	KT_EXPECT_EQ(tur(p, 0, 2), EIO);
	KT_EXPECT_EQ(h->next, 3);
	KT_EXPECT_EQ(h->nops, 6);
}

// A drive quirked to skip TEST UNIT READY is taken as ready without being
// asked; any other drive is asked and its answer is the call's.
KTEST(scsipi, test_unit_ready_is_not_sent_to_a_drive_with_the_skip_quirk)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	const struct {
		int quirks;
		int error, nops;
	} cases[] = {
		{QUIRK_SKIP_TUR, 0, 0},
		{0, EIO, 1},
	};
	for (const auto &c : cases) {
		p->periph_quirkbits = c.quirks;
		h->steps[0] = {XS_R_DRVFAIL, 0, 0, 0};
		h->next = 0;
		h->nsteps = 1;
		h->nops = 0;
		KT_EXPECT_EQ(scsipi_test_unit_ready(p, XS_CTL_QUIET), c.error);
		KT_EXPECT_EQ(h->nops, c.nops);
	}
}

KTEST(scsipi, a_busy_target_holds_the_periph_once_for_one_second)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	p->periph_state |= PSTATE_MODE_KNOWN;
	p->periph_xmode = CAP_TAGGED;
	h->hold = true;
	struct buf *bp = getiobuf(nullptr, true);
	uint8_t cmd[6] = {0};
	KT_EXPECT_EQ(scsipi_command(p, cmd, 6, nullptr, 0, 4, 1000, bp, XS_CTL_ASYNC), 0);
	KT_EXPECT_EQ(scsipi_command(p, cmd, 6, nullptr, 0, 4, 1000, bp, XS_CTL_ASYNC), 0);
	KT_ASSERT_EQ(h->nheld, 2);
	h->hold = false;
	int t0 = hardclock_ticks;
	for (int i = 0; i < 2; i++) {
		struct scsipi_xfer *xs = h->held[i];
		xs->xs_result = XS_R_TARGET_BUSY;
		xs->xs_status_byte = SCSI_BUSY;
		scsipi_done(xs);
	}
	// Both completions run in the completion thread.
	while (p->periph_holds == 0 || TAILQ_FIRST(&h->c.chn_done_queue) != nullptr)
		kpause("twait", false, 1, nullptr);
	KT_EXPECT_EQ(p->periph_holds, 1);
	KT_EXPECT(callout_pending(&p->periph_thaw_timer));
	while (p->periph_issued != 0 || !TAILQ_EMPTY(&h->c.chn_waitq) || h->nops < 4)
		kpause("twait", false, 1, nullptr);
	KT_EXPECT_GE(hardclock_ticks - t0, hz);
	KT_EXPECT_EQ(p->periph_holds, 0);
	KT_EXPECT_EQ(h->nops, 4);
	while (p->periph_inuse != 0)
		kpause("twait", false, 1, nullptr);
	putiobuf(bp);
}

namespace {
int done_errno = -100;
void rec_done(struct scsipi_xfer *, int error) { done_errno = error; }
const struct periphsw rec_sw = {nullptr, nullptr, nullptr, rec_done};
}  // namespace

KTEST(scsipi, an_async_request_before_the_thread_runs_synchronously_and_returns_0)
{
	struct tha *h = tha_setup(2, 1);
	scsipi_init();
	TAILQ_INIT(&h->c.chn_waitq);
	TAILQ_INIT(&h->c.chn_done_queue);
	struct scsipi_periph *p = scsipi_alloc_periph(KM_SLEEP);
	p->periph_bus = &h->c;
	p->periph_slots = 1;
	p->periph_drvsw = &rec_sw;
	h->steps[0] = {XS_R_DRVFAIL, 0, 0, 0};
	h->nsteps = 1;
	struct buf *bp = getiobuf(nullptr, true);
	uint8_t cmd[6] = {0};
	KT_EXPECT_EQ(scsipi_command(p, cmd, 6, nullptr, 0, 0, 1000, bp, XS_CTL_ASYNC), 0);
	KT_EXPECT_EQ(done_errno, EIO);
	KT_EXPECT_EQ(p->periph_inuse, 0);
	putiobuf(bp);
}

KTEST(scsipi, thawing_more_than_frozen_leaves_zero_and_runs_the_queue)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	scsipi_channel_freeze(&h->c, 2);
	struct scsipi_xfer *a = scsipi_get_xs(p, 0);
	a->xs_cdb = a->xs_cdbbuf;
	KT_EXPECT_EQ(scsipi_enqueue(a), 0);
	KT_EXPECT_EQ(h->nops, 0);
	h->hold = true;
	scsipi_channel_thaw(&h->c, 5);
	KT_EXPECT_EQ(h->c.chn_freeze, 0);
	KT_EXPECT_EQ(h->nops, 1);
}

KTEST(scsipi, a_bus_reset_ends_a_pending_sense_with_bus_reset)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	// The command ends in CHECK CONDITION; its REQUEST SENSE is queued
	// behind a frozen periph and a reset takes it off the queue.
	h->steps[0] = {XS_R_TARGET_BUSY, SCSI_CHECK, 0, 0};
	h->nsteps = 1;
	p->periph_holds = 0;
	h->hold = false;
	// Hold the channel so that the sense stays queued.
	struct scsipi_xfer *xs = scsipi_get_xs(p, 0);
	xs->xs_cdb = xs->xs_cdbbuf;
	xs->xs_cdblen = 6;
	xs->xs_tries_left = 0;
	xs->xs_time_ms = 1000;
	xs->xs_result = XS_R_TARGET_BUSY;
	xs->xs_status_byte = SCSI_CHECK;
	xs->xs_state = XS_ST_DONE;
	p->periph_holds = 1;	// the hold scsipi_done takes for the error
	p->periph_sensexs = xs;
	p->periph_state |= PSTATE_SENSING;
	scsipi_channel_freeze(&h->c, 1);
	// Reset as soon as the sense is queued: from a timer.
	static struct scsipi_channel *rchan;
	rchan = &h->c;
	callout_t c;
	callout_init(&c, 0);
	callout_reset(&c, 2, [](void *) { scsipi_async_event(rchan, SCSIPI_EV_RESET, nullptr); },
	    nullptr);
	(void)console_take();
	int error = scsipi_complete(xs);
	KT_EXPECT_EQ(xs->xs_result, XS_R_BUS_RESET);
	KT_EXPECT_EQ(error, EIO);
	KT_EXPECT(p->periph_sensexs == nullptr);
	KT_EXPECT_EQ(p->periph_state & PSTATE_SENSING, 0);
	scsipi_channel_thaw(&h->c, 1);
	int s = splbio();
	scsipi_put_xs(xs);
	splx(s);
}

// ---- sense ----

namespace {
struct sense_case {
	int key, asc, ascq, ctl, state, leftover, buflen;
	int want, want_leftover, want_state;
	const char *msg;	// expected on the console, or null for silence
};
}  // namespace

KTEST(scsipi, sense_data_becomes_errno_retry_or_success)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	const int RM = PSTATE_REMOVABLE | PSTATE_MEDIA_IN;
	const sense_case cases[] = {
		{0, 0, 0, 0, 0, 512, 512, 0, 0, 0, nullptr},
		{0, 0, 0, 0, 0, 100, 512, 0, 100, 0, nullptr},
		{6, 0x28, 0, 0, RM, 0, 0, EIO, 0, PSTATE_REMOVABLE, "Unit Attention"},
		{6, 0x28, 0, 0, 0, 0, 0, ERESTART, 0, 0, nullptr},
		{6, 0x29, 0, 0, RM, 0, 0, ERESTART, 0, RM, nullptr},
		{5, 0x24, 0, XS_CTL_QUIET, 0, 0, 0, EIO, 0, 0, nullptr},
		{5, 0x24, 0, 0, 0, 0, 0, EINVAL, 0, 0, "Illegal Request"},
		{5, 0x25, 0, XS_CTL_PROBING, 0, 0, 0, EINVAL, 0, 0, nullptr},
		{2, 0x3a, 0, XS_CTL_QUIET_NOMEDIA, RM, 0, 0, ENODEV, 0, PSTATE_REMOVABLE, nullptr},
		{2, 0x04, 0, XS_CTL_OK_NOTREADY, 0, 0, 0, 0, 0, 0, nullptr},
		{7, 0x27, 0, 0, 0, 0, 0, EROFS, 0, 0, "Write Protected"},
		{13, 0, 0, 0, 0, 0, 0, ENOSPC, 0, 0, "Volume Overflow"},
	};
	for (const auto &c : cases) {
		struct scsipi_xfer *xs = scsipi_get_xs(p, c.ctl);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_sensebuf[0] = 0x70;
		xs->xs_sensebuf[2] = (uint8_t)c.key;
		xs->xs_sensebuf[7] = 10;
		xs->xs_sensebuf[12] = (uint8_t)c.asc;
		xs->xs_sensebuf[13] = (uint8_t)c.ascq;
		xs->xs_leftover = c.leftover;
		xs->xs_buflen = c.buflen;
		p->periph_state = c.state;
		(void)console_take();
		KT_EXPECT_EQ(scsipi_interpret_sense(xs), c.want);
		KT_EXPECT_EQ(xs->xs_leftover, c.want_leftover);
		KT_EXPECT_EQ(p->periph_state, c.want_state);
		const char *out = console_take();
		if (c.msg == nullptr)
			KT_EXPECT_STREQ(out, "");
		else
			KT_EXPECT(strstr(out, c.msg) != nullptr);
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
	// A deferred error says so, then counts as a current one.
	struct scsipi_xfer *xs = scsipi_get_xs(p, 0);
	xs->xs_cdb = xs->xs_cdbbuf;
	xs->xs_sensebuf[0] = 0x71;
	xs->xs_sensebuf[2] = 3;
	(void)console_take();
	KT_EXPECT_EQ(scsipi_interpret_sense(xs), EIO);
	const char *out = console_take();
	KT_EXPECT(strstr(out, "probe(umass0:0:0:0):  DEFERRED ERROR, key = 0x3\n") != nullptr);
	KT_EXPECT(strstr(out, "SENSE KEY:  Media Error") != nullptr);
	int s = splbio();
	scsipi_put_xs(xs);
	splx(s);
}

KTEST(scsipi, sense_extra_lengths_at_their_bounds_and_the_information_field)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	// The extra bytes shown stop at the end of the 32-byte record.
	static const struct {
		uint8_t extra;
		int shown;
	} cases[] = {{0, 0}, {1, 1}, {23, 23}, {24, 24}, {25, 24}, {255, 24}};
	// The short form, as without the long decoder.
	int (*const saved)(struct scsipi_xfer *, int) = scsipi_print_sense;
	scsipi_print_sense = [](struct scsipi_xfer *, int) { return 0; };
	for (const auto &c : cases) {
		struct scsipi_xfer *xs = scsipi_get_xs(p, 0);
		xs->xs_cdb = xs->xs_cdbbuf;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		xs->xs_sensebuf[0] = 0xf0;
		xs->xs_sensebuf[2] = 3;
		// Information 0x00010203 in bytes 3-6, apart from its neighbours.
		xs->xs_sensebuf[3] = 0x00;
		xs->xs_sensebuf[4] = 0x01;
		xs->xs_sensebuf[5] = 0x02;
		xs->xs_sensebuf[6] = 0x03;
		xs->xs_sensebuf[7] = c.extra;
		for (int i = 8; i < 32; i++)
			xs->xs_sensebuf[i] = (uint8_t)(0xa0 + i);
		(void)console_take();
		KT_EXPECT_EQ(scsipi_interpret_sense(xs), EIO);
		const char *out = console_take();
		KT_EXPECT(strstr(out, "medium error, info = 66051 (decimal)") != nullptr);
		const char *d = strstr(out, ", data =");
		int n = 0;
		for (const char *q = d; q != nullptr && *q != '\n' && *q != '\0'; q++)
			n += *q == ' ' && q[1] != '=';
		KT_EXPECT_EQ(d == nullptr ? 0 : n - 1, c.shown);
		if (c.shown == 24)
			KT_EXPECT(strstr(out, " a8 a9") != nullptr && strstr(out, " bf\n") != nullptr);
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
	scsipi_print_sense = saved;
	// The long decoder shows the command information and the codes only
	// when the extra length reaches them (4 bytes or more).
	for (int extra = 3; extra <= 4; extra++) {
		uint8_t sense[32] = {0x70, 0, 3, 0, 0, 0, 0, (uint8_t)extra, 0, 0, 0, 9, 0x11, 0};
		(void)console_take();
		scsipi_print_sense_data_real(sense, 0);
		const char *out = console_take();
		KT_EXPECT_EQ(strstr(out, "ASC/ASCQ") != nullptr, extra == 4);
		KT_EXPECT_EQ(strstr(out, "COMMAND INFO:  9 (0x9)") != nullptr, extra == 4);
	}
}


namespace {
// A fixed-format or other sense record and what the short form makes of
// it: the errno, the tries left, the leftover and the periph's state after,
// and a piece of the console's line (null: silence).
struct sense_row {
	uint8_t code, key, asc, ascq;
	bool valid;
	int ctl, tries, state, leftover, buflen;
	int want, want_tries, want_leftover, want_state;
	const char *msg;
};
}  // namespace

KTEST(scsipi, sense_codes_keys_and_the_short_messages_by_key)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	const int RM = PSTATE_REMOVABLE | PSTATE_MEDIA_IN;
	const int R = PSTATE_REMOVABLE;
	const sense_row rows[] = {
		// Codes other than the fixed format's.
		{0x00, 3, 0, 0, false, 0, 0, RM, 0, 0, 0, 0, 0, RM, nullptr},
		{0x04, 0, 0, 0, false, 0, 0, RM, 0, 0, EIO, 0, 0, R, nullptr},
		{0x04, 0, 0, 0, false, XS_CTL_OK_NOTREADY, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
		{0x20, 0, 0, 0, false, 0, 0, 0, 0, 0, EINVAL, 0, 0, 0, nullptr},
		{0x20, 0, 0, 0, false, XS_CTL_OK_ILLREQ, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
		{0x25, 0, 0, 0, false, 0, 0, 0, 0, 0, EACCES, 0, 0, 0, nullptr},
		{0x72, 3, 0, 0, false, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "Sense Error Code 0x72\n"},
		{0x73, 3, 0, 0, true, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "Sense Error Code 0x73 at block no. 768 (decimal)\n"},
		{0x6f, 3, 0, 0, false, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "Sense Error Code 0x6f\n"},
		// Recovered: a transfer reported wholly left over moved after all.
		{0x70, 1, 0, 0, false, 0, 0, 0, 512, 512, 0, 0, 0, 0, "soft error (corrected)\n"},
		{0x70, 1, 0, 0, false, 0, 0, 0, 100, 512, 0, 0, 100, 0, "soft error (corrected)\n"},
		{0x70, 1, 0, 0, false, XS_CTL_QUIET, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
		// Not ready: no medium, or not yet.
		{0x70, 2, 0x3a, 0, true, 0, 0, RM, 0, 0, ENODEV, 0, 0, R, "not ready\n"},
		{0x70, 2, 0x04, 1, false, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "not ready\n"},
		{0x70, 2, 0x04, 1, false, XS_CTL_QUIET, 0, 0, 0, 0, EIO, 0, 0, 0, nullptr},
		{0x70, 2, 0x3a, 0, false, XS_CTL_QUIET, 0, 0, 0, 0, ENODEV, 0, 0, 0, nullptr},
		// Illegal request: only 0x25/0x00 while probing is silent.
		{0x70, 5, 0x25, 1, false, XS_CTL_PROBING, 0, 0, 0, 0, EINVAL, 0, 0, 0, "illegal request"},
		{0x70, 5, 0x25, 0, false, 0, 0, 0, 0, 0, EINVAL, 0, 0, 0, "illegal request"},
		{0x70, 5, 0x24, 0, false, XS_CTL_OK_ILLREQ, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
		// Unit attention on a removable periph that takes a change.
		{0x70, 6, 0x28, 0, false, XS_CTL_OK_MEDIACHG, 0, RM, 0, 0, ERESTART, 0, 0, R, nullptr},
		{0x70, 6, 0x28, 0, false, XS_CTL_QUIET, 0, RM, 0, 0, EIO, 0, 0, R, nullptr},
		{0x70, 6, 0x29, 1, false, 0, 0, RM, 0, 0, EIO, 0, 0, R, "unit attention"},
		// Blank check and equal are not errors; their info is a size.
		{0x70, 8, 0, 0, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, "no data found, requested size: 3 (decimal)\n"},
		{0x70, 12, 0, 0, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, "search returned equal, info = 3 (decimal)\n"},
		// Aborted: tried again while tries are left, then EIO.
		{0x70, 11, 0, 0, true, 0, 2, 0, 0, 0, ERESTART, 1, 0, 0,
			"command aborted, retrying, cmd 0x28, info 0x3\n"},
		{0x70, 11, 0, 0, true, 0, 1, 0, 0, 0, ERESTART, 0, 0, 0, "command aborted, cmd 0x28, info 0x3\n"},
		{0x70, 11, 0, 0, false, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "command aborted\n"},
		{0x70, 3, 0, 0, true, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "medium error, info = 3 (decimal)\n"},
		{0x70, 7, 0, 0, true, 0, 0, 0, 0, 0, EROFS, 0, 0, 0, "readonly device\n"},
		{0x70, 9, 0, 0, false, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "vendor unique\n"},
		{0x70, 14, 0, 0, false, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "verify miscompare\n"},
		{0x70, 15, 0, 0, false, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "unknown error key\n"},
		{0xf1, 4, 0, 0, true, 0, 0, 0, 0, 0, EIO, 0, 0, 0, "non-media hardware failure, info = 3"},
	};
	int (*const saved)(struct scsipi_xfer *, int) = scsipi_print_sense;
	scsipi_print_sense = [](struct scsipi_xfer *, int) { return 0; };
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		struct scsipi_xfer *xs = scsipi_get_xs(p, c.ctl);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdb[0] = 0x28;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		xs->xs_sensebuf[0] = (uint8_t)(c.code | (c.valid ? 0x80 : 0));
		xs->xs_sensebuf[2] = c.key;
		xs->xs_sensebuf[6] = 3;
		xs->xs_sensebuf[12] = c.asc;
		xs->xs_sensebuf[13] = c.ascq;
		xs->xs_tries_left = c.tries;
		xs->xs_leftover = c.leftover;
		xs->xs_buflen = c.buflen;
		p->periph_state = c.state;
		(void)console_take();
		KT_EXPECT_EQ(row | (uint32_t)scsipi_interpret_sense(xs), row | (uint32_t)c.want);
		KT_EXPECT_EQ(row | (uint32_t)xs->xs_tries_left, row | (uint32_t)c.want_tries);
		KT_EXPECT_EQ(row | (uint32_t)xs->xs_leftover, row | (uint32_t)c.want_leftover);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_state, row | (uint32_t)c.want_state);
		const char *out = console_take();
		if (c.msg == nullptr)
			KT_EXPECT_STREQ(out, "");
		else if (strstr(out, c.msg) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, c.msg);
		}
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
	scsipi_print_sense = saved;
}

KTEST(scsipi, the_long_decoder_shows_flags_fields_and_the_key_specific_bytes)
{
	(void)tha_setup(2, 1);
	// The key-specific field: valid only past 8 extra bytes with bit 7 of
	// byte 15 set, and only for keys 1 to 5.
	const struct {
		uint8_t key, extra, b15;
		const char *text;
	} ks[] = {
		{1, 10, 0x80, "Actual Retry Count: 258"},
		{2, 10, 0x80, "Progress Indicator: 258"},
		{3, 9, 0x80, "Actual Retry Count: 258"},
		{4, 10, 0x80, "Actual Retry Count: 258"},
		{5, 10, 0xc8 | 5, "Error in CDB, Offset 258, bit 5"},
		{5, 10, 0xc0 | 5, "Error in CDB, Offset 258"},
		{5, 10, 0x80 | 0x08 | 2, "Error in Parameters, Offset 258, bit 2"},
		{5, 8, 0xc8, nullptr},
		{5, 10, 0x48, nullptr},
		{0, 10, 0x80, nullptr},
		{6, 10, 0x80, nullptr},
	};
	for (size_t i = 0; i < sizeof(ks) / sizeof(ks[0]); i++) {
		uint8_t s[32] = {0x70, 0, ks[i].key, 0, 0, 0, 0, ks[i].extra};
		s[15] = ks[i].b15;
		s[16] = 1;
		s[17] = 2;
		const char *got = scsipi_decode_sense(s, 3);
		if (ks[i].text == nullptr)
			KT_EXPECT_EQ((uint64_t)(i + 1) << 32 | (got == nullptr), (uint64_t)(i + 1) << 32 | 1);
		else if (got == nullptr || strcmp(got, ks[i].text) != 0) {
			printf("row %zu: got \"%s\"\n", i + 1, got ? got : "(null)");
			KT_EXPECT(false);
		}
	}
	uint8_t s[32] = {0x70, 0, 0x0b, 0, 0, 0, 0, 10};
	s[12] = 0x47;
	s[13] = 0x00;
	KT_EXPECT_STREQ(scsipi_decode_sense(s, 0), "Aborted Command");
	KT_EXPECT_STREQ(scsipi_decode_sense(s, 1), "SCSI Parity Error");
	KT_EXPECT_STREQ(scsipi_decode_sense(s, 2), "Aborted Command, SCSI Parity Error");
	s[2] = 0x0f;
	KT_EXPECT_STREQ(scsipi_decode_sense(s, 0), "Reserved");
	KT_EXPECT(scsipi_decode_sense(s, 4) == nullptr);
	KT_EXPECT(scsipi_decode_sense(s, -1) == nullptr);

	// The whole record: the flags of byte 2, the information and command
	// information fields, the codes, the unit code, the key-specific field,
	// and with verbosity the bytes past what was decoded.
	uint8_t r[32] = {0xf0, 0, 0xe3, 0x00, 0x01, 0x02, 0x03, 24, 0, 0, 0x01, 0x00, 0x11, 0x00, 0x42,
		0x80, 0x00, 0x07};
	r[31] = 0x5a;
	(void)console_take();
	scsipi_print_sense_data_real(r, 1);
	const char *out = console_take();
	KT_EXPECT(strstr(out, "SENSE KEY:  Media Error\n") != nullptr);
	KT_EXPECT(strstr(out, "  Filemark Detected, EOM Detected, Incorrect Length Indicator Set\n") !=
	    nullptr);
	KT_EXPECT(strstr(out, "INFO FIELD:  66051\n") != nullptr);
	KT_EXPECT(strstr(out, "COMMAND INFO:  256 (0x100)\n") != nullptr);
	KT_EXPECT(strstr(out, "ASC/ASCQ:  Unrecovered Read Error\n") != nullptr);
	KT_EXPECT(strstr(out, "FRU CODE:  0x42\n") != nullptr);
	KT_EXPECT(strstr(out, "SKSV:  Actual Retry Count: 7\n") != nullptr);
	KT_EXPECT(strstr(out, "(byte 18 out...)") != nullptr);
	KT_EXPECT(strstr(out, "\t18: 0x00 0x00 0x00 0x00 0x00 0x00\n\t24: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x5a\n") !=
	    nullptr);
	// One flag alone has no comma; nothing past the codes shows nothing
	// more; without the key-specific field the bytes start at 15.
	uint8_t q[32] = {0x70, 0, 0x43, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
	(void)console_take();
	scsipi_print_sense_data_real(q, 1);
	out = console_take();
	KT_EXPECT(strstr(out, "\n                EOM Detected\n") != nullptr);
	KT_EXPECT(strstr(out, "INFO FIELD") == nullptr);
	KT_EXPECT(strstr(out, "COMMAND INFO") == nullptr);
	KT_EXPECT(strstr(out, "FRU CODE") == nullptr);
	KT_EXPECT(strstr(out, "SKSV") == nullptr);
	KT_EXPECT(strstr(out, "Additional") == nullptr);
	q[15] = 0x01;
	(void)console_take();
	scsipi_print_sense_data_real(q, 1);
	out = console_take();
	KT_EXPECT(strstr(out, "(byte 15 out...)") != nullptr);
	KT_EXPECT(strstr(out, "\t15: 0x01\n\t16:") != nullptr);
	// Without verbosity the record ends in an empty line.
	(void)console_take();
	scsipi_print_sense_data_real(q, 0);
	out = console_take();
	KT_EXPECT(strstr(out, "Additional") == nullptr);
	KT_EXPECT(strstr(out, "ASCQ:  Unrecovered Read Error\n\n") != nullptr);
}

KTEST(scsipi, the_decoder_is_installed_on_first_use_and_can_be_taken_out)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	KT_EXPECT_EQ(scsiverbose_modcmd(2, nullptr), ENOTTY);
	// Taken out, the hooks are the stubs again, which put it back on use.
	KT_EXPECT_EQ(scsiverbose_modcmd(1, nullptr), 0);
	KT_EXPECT_EQ(scsi_verbose_loaded, 0);
	KT_EXPECT(scsipi_print_sense == scsipi_print_sense_stub);
	KT_EXPECT(scsipi_print_sense_data == scsipi_print_sense_data_stub);
	KT_EXPECT_EQ(scsiverbose_modcmd(1, nullptr), 0);
	KT_EXPECT(scsipi_print_sense == scsipi_print_sense_stub);
	uint8_t r[32] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3a, 0x00};
	(void)console_take();
	scsipi_print_sense_data(r, 0);
	const char *out = console_take();
	KT_EXPECT_EQ(scsi_verbose_loaded, 1);
	KT_EXPECT(scsipi_print_sense_data == scsipi_print_sense_data_real);
	KT_EXPECT(strstr(out, "SENSE KEY:  Not Ready\n") != nullptr);
	KT_EXPECT(strstr(out, "Medium Not Present") != nullptr);
	// The check condition line names the command by its length.
	struct scsipi_xfer *xs = scsipi_get_xs(p, 0);
	xs->xs_cdb = xs->xs_cdbbuf;
	const uint8_t cdb[12] = {0xa8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
	memcpy(xs->xs_cdb, cdb, sizeof(cdb));
	memcpy(xs->xs_sensebuf, r, sizeof(r));
	KT_EXPECT_EQ(scsiverbose_modcmd(1, nullptr), 0);
	(void)console_take();
	KT_EXPECT_EQ(scsipi_print_sense(xs, 0), 1);
	out = console_take();
	KT_EXPECT(strstr(out, " Check Condition on CDB: 0xa8 01 02 03 04 05 06 07 08 09 0a 0b\n") != nullptr);
	KT_EXPECT(strstr(out, "SENSE KEY:  Not Ready\n") != nullptr);
	KT_EXPECT_EQ(scsi_verbose_loaded, 1);
	int s = splbio();
	scsipi_put_xs(xs);
	splx(s);
}
KTEST(scsipi, asc_texts_and_command_lengths)
{
	char buf[64];
	asc2ascii(0x40, 0x81, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "Diagnostic Failure on Component 0x81");
	asc2ascii(0x40, 0x00, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "RAM Failure (Should Use 40 NN)");
	asc2ascii(0x99, 0x01, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "ASC 0x99 ASCQ 0x01");
	const struct {
		uint8_t asc, ascq;
		const char *text;
	} rows[] = {{0x00, 0x00, "No Additional Sense Information"},
		{0x00, 0x01, "Filemark Detected"},
		{0x00, 0x1c, "Verify Operation In Progress"},
		{0x3b, 0x19, "Element Enabled"},
		{0x5d, 0x10, "Hardware Impending Failure General Hard Drive Failure"},
		{0x5d, 0x6c, "Firmware Impending Failure Drive Calibration Retry Count"},
		{0x5d, 0xff, "Failure Prediction Threshold Exceeded (False)"},
		{0x6f, 0x05, "Drive Region Must Be Permanent/Region Reset Count Error"},
		{0x73, 0x05, "Program Memory Area Is Full"},
		{0x73, 0x06, "RMA/PMA Is Almost Full"},
		{0x73, 0x07, "ASC 0x73 ASCQ 0x07"}};
	for (auto &r : rows) {
		asc2ascii(r.asc, r.ascq, buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, r.text);
	}
	const struct {
		uint8_t op;
		int len;
	} cases[] = {{0x00, 6}, {0x28, 10}, {0x5a, 10}, {0x60, 15}, {0x88, 16}, {0xa8, 12},
		{0xc0, 15}, {0xe0, 15}};
	for (auto &c : cases)
		KT_EXPECT_EQ(scsipi_cdb_length(c.op), c.len);
}

// ---- identity helpers ----

KTEST(scsipi, strvis_escapes_and_stops_at_the_first_byte_that_does_not_fit)
{
	const char src[] = {' ', ' ', 'A', 'B', '\\', 'C', 1, ' ', ' '};
	char d10[10], d8[8];
	scsipi_strvis(d10, sizeof(d10), src, sizeof(src));
	KT_EXPECT_STREQ(d10, "AB\\\\C\\001");
	scsipi_strvis(d8, sizeof(d8), src, sizeof(src));
	KT_EXPECT_STREQ(d8, "AB\\\\C");
}


// Every device type's name, and the escaping of inquiry strings at the
// destination's bounds: a plain byte needs one byte and the end, a
// backslash two, another byte four.
KTEST(scsipi, device_type_names_and_inquiry_strings_at_their_bounds)
{
	static const char *const names[] = {"disk", "tape", "printer", "processor", "worm",
		"cdrom", "scanner", "optical", "changer", "communication", "graphic arts pre-press",
		"graphic arts pre-press", "storage array", "enclosure services", "simplified direct",
		"optical card r/w", "unknown", "object-based storage", "unknown"};
	for (int t = 0; t < (int)(sizeof(names) / sizeof(names[0])); t++) {
		if (strcmp(scsipi_dtype(t), names[t]) != 0) {
			KT_EXPECT_EQ((uint32_t)t, 0xffu);
			KT_EXPECT_STREQ(scsipi_dtype(t), names[t]);
		}
	}
	KT_EXPECT_STREQ(scsipi_dtype(30), "unknown");
	const struct {
		const char *src;
		int slen, dlen;
		const char *want;
	} rows[] = {
		{"AB", 2, 3, "AB"},
		{"AB", 2, 2, "A"},
		{"AB", 2, 1, ""},
		{"\\", 1, 3, "\\\\"},
		{"\\", 1, 2, ""},
		{"\x01", 1, 5, "\\001"},
		{"\x01", 1, 4, ""},
		{"\x1f", 1, 5, "\\037"},
		{"\x80", 1, 5, "\\200"},
		{"\xfe", 1, 5, "\\376"},
		{"\x7f", 1, 2, "\x7f"},
		{" ", 1, 5, ""},
		{"  A\xff", 4, 5, "A"},
		{"A B", 3, 5, "A B"},
		{"\0\0A\0", 4, 5, "A"},
		{"AB", 1, 5, "A"},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		char dst[16];
		memset(dst, 'x', sizeof(dst));
		scsipi_strvis(dst, rows[i].dlen, rows[i].src, rows[i].slen);
		if (rows[i].dlen > 0 && strcmp(dst, rows[i].want) != 0) {
			KT_EXPECT_EQ((uint32_t)i + 1, 0u);
			KT_EXPECT_STREQ(dst, rows[i].want);
		}
		// Nothing written past the destination.
		KT_EXPECT_EQ((uint64_t)(i + 1) << 32 | (uint8_t)dst[rows[i].dlen], (uint64_t)(i + 1) << 32 | 'x');
	}
}
KTEST(scsipi, inqmatch_prefers_the_longer_match)
{
	const struct scsipi_quirk_row rows[] = {
		{{0, 0, "", "", ""}, 1},
		{{0, 0, "ZRVX", "", ""}, 2},
	};
	struct scsipi_match_pattern dev = {0, 0, "ZRVX    ", "DISK            ", "1.0 "};
	int prio;
	auto *row = (const struct scsipi_quirk_row *)scsipi_inqmatch(&dev, rows, 2,
	    sizeof(rows[0]), &prio);
	KT_ASSERT(row != nullptr);
	KT_EXPECT_EQ(row->qr_quirks, 2);
	KT_EXPECT_EQ(prio, 6);
}

// ---- the bus probe ----

namespace {
void
set_inq(struct target *t, uint8_t b0, uint8_t ansi, uint8_t flags7, uint8_t b56,
    const char *vendor)
{
	t->present = true;
	memset(t->inq, 0, sizeof(t->inq));
	t->inq[0] = b0;
	t->inq[2] = ansi;
	t->inq[4] = 69;
	t->inq[7] = flags7;
	memset(t->inq + 8, ' ', 28);
	memcpy(t->inq + 8, vendor, strlen(vendor));
	memcpy(t->inq + 16, "TDISK", 5);
	memcpy(t->inq + 32, "1.0", 3);
	t->inq[56] = b56;
}

void
wait_probe(void)
{
	while (config_pending != 0)
		kpause("twait", false, 1, nullptr);
}
}  // namespace

// The transfer-mode line: period, offset, width and rate on a parallel
// SCSI bus; tagged queueing alone on the bus kinds 0x100 and 0x200;
// nothing on others or before the mode is known.
KTEST(scsipi, the_transfer_mode_line_by_bus_kind_width_and_period)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 2);
	p->periph_dev = h->dev;
	struct scsipi_bustype bt = *h->c.chn_btype;
	h->c.chn_btype = &bt;
	char line[128];
	const struct {
		int type, mode, per, off;
		const char *fmt;	// %s: the device's name; empty: nothing
	} rows[] = {
		{0, 0, 0, 0, "%s: async, 8-bit transfers\n"},
		{0, CAP_WIDE32, 0, 0, "%s: async, 32-bit transfers\n"},
		{0, CAP_SYNC | CAP_WIDE16 | CAP_TAGGED, 10, 15,
			"%s: sync (25.00ns offset 15), 16-bit (80.000MB/s) transfers, tagged queueing\n"},
		{0, CAP_DT, 9, 31, "%s: sync (12.50ns offset 31), 16-bit (160.000MB/s) transfers\n"},
		{0, CAP_SYNC | CAP_WIDE32, 12, 8, "%s: sync (50.00ns offset 8), 32-bit (80.000MB/s) transfers\n"},
		{0, CAP_SYNC, 25, 7, "%s: sync (100.00ns offset 7), 8-bit (10.000MB/s) transfers\n"},
		{0, CAP_SYNC, 255, 1, "%s: sync (1020.00ns offset 1), 8-bit (980KB/s) transfers\n"},
		{0, CAP_SYNC, 200, 2, "%s: sync (800.00ns offset 2), 8-bit (1.250MB/s) transfers\n"},
		{0x100, CAP_TAGGED, 0, 0, "%s: tagged queueing\n"},
		{0x200, CAP_TAGGED, 0, 0, "%s: tagged queueing\n"},
		{0x100, 0, 0, 0, ""},
		{0x0ff, CAP_TAGGED, 0, 0, ""},
		{0x300, CAP_TAGGED, 0, 0, ""},
	};
	for (auto &r : rows) {
		bt.bustype_type = r.type;
		p->periph_xmode = r.mode;
		p->periph_syncper = r.per;
		p->periph_syncoff = r.off;
		p->periph_state |= PSTATE_MODE_KNOWN;
		(void)console_take();
		scsipi_print_xfer_mode(p);
		snprintf(line, sizeof(line), r.fmt, device_xname(h->dev));
		KT_EXPECT_STREQ(console_take(), line);
	}
	p->periph_state &= ~PSTATE_MODE_KNOWN;
	bt.bustype_type = 0;
	(void)console_take();
	scsipi_print_xfer_mode(p);
	KT_EXPECT_STREQ(console_take(), "");
}

// A transfer-mode report keeps the modes the periph can do, the period and
// offset only with synchronous transfer, and prints the line on a change
// only; a detach of one address checks it against the channel.
KTEST(scsipi, transfer_mode_reports_and_detach_addresses)
{
	struct tha *h = tha_setup(3, 2);
	h->c.chn_own_id = 2;
	struct scsipi_periph *p = bare_periph(h, 2);
	p->periph_dev = h->dev;
	p->periph_caps = CAP_SYNC | CAP_WIDE16 | CAP_TAGGED;
	const struct {
		int target, mode, period, offset;
		int xmode, per, off;
		bool printed;
	} rows[] = {
		{0, CAP_SYNC | CAP_WIDE16 | CAP_WIDE32, 10, 15, CAP_SYNC | CAP_WIDE16, 10, 15, true},
		{0, CAP_SYNC | CAP_WIDE16 | CAP_WIDE32, 10, 15, CAP_SYNC | CAP_WIDE16, 10, 15, false},
		{0, CAP_SYNC | CAP_WIDE16, 10, 16, CAP_SYNC | CAP_WIDE16, 10, 16, true},
		{0, CAP_SYNC | CAP_WIDE16, 12, 16, CAP_SYNC | CAP_WIDE16, 12, 16, true},
		{0, CAP_WIDE16 | CAP_TAGGED, 12, 16, CAP_WIDE16 | CAP_TAGGED, 0, 0, true},
		{0, CAP_WIDE16 | CAP_TAGGED, 9, 9, CAP_WIDE16 | CAP_TAGGED, 0, 0, false},
		{1, 0, 0, 0, CAP_WIDE16 | CAP_TAGGED, 0, 0, false},	// another target
	};
	int i = 0;
	for (auto &r : rows) {
		struct scsipi_mode_report m = {r.target, r.mode, r.period, r.offset};
		(void)console_take();
		scsipi_async_event(&h->c, SCSIPI_EV_XFER_MODE, &m);
		const char *out = console_take();
		const uint32_t row = (uint32_t)i++ << 24;
		KT_EXPECT_EQ(row | (uint32_t)p->periph_xmode, row | (uint32_t)r.xmode);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_syncper, row | (uint32_t)r.per);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_syncoff, row | (uint32_t)r.off);
		KT_EXPECT_EQ(row | (out[0] != 0), row | r.printed);
		KT_EXPECT(p->periph_state & PSTATE_MODE_KNOWN);
	}
	const struct {
		int target, lun, error;
	} detach[] = {
		{3, 0, EINVAL}, {2, 0, EINVAL}, {-2, 0, EINVAL}, {0, 2, EINVAL}, {0, -2, EINVAL},
		{1, 1, 0}, {-1, -1, 0},
	};
	p->periph_dev = nullptr;	// nothing attached to detach
	for (auto &d : detach) {
		const uint32_t row = (uint32_t)(d.target & 0xff) << 24 | (uint32_t)(d.lun & 0xff) << 16;
		KT_EXPECT_EQ(row | (uint32_t)scsipi_target_detach(&h->c, d.target, d.lun, 0), row | (uint32_t)d.error);
	}
}

namespace {
int deferred_runs;
void *deferred_arg;
void
deferred(struct scsipi_channel *chan, void *arg)
{
	deferred_runs++;
	deferred_arg = arg;
	scsipi_channel_thaw(chan, 1);
}
}  // namespace

// A call deferred to the channel's thread: none without the thread, one
// at a time, run once with its argument while the channel is frozen.

// Tagged queueing once the mode is known: the tag message by the request
// (ordered by default, head of queue for a priority one, simple when
// asked), the lowest free tag, given back at completion; none for the
// sense or before the mode is known.
KTEST(scsipi, tag_messages_and_numbers_by_request_and_what_is_free)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	p->periph_state |= PSTATE_MODE_KNOWN;
	p->periph_xmode = CAP_TAGGED;
	const uint32_t map0 = p->periph_tagmap[0];
	KT_EXPECT_EQ(map0 & 0xf, 0xfu);
	const struct {
		int ctl;
		uint32_t taken;		// tags in use before
		uint8_t tagmsg, tagnum;
	} rows[] = {
		{0, 0, 0x22, 0},
		{XS_CTL_PRIO, 0, 0x21, 0},
		{XS_CTL_TAG_SIMPLE, 0, 0x20, 0},
		{XS_CTL_TAG_HEAD, 0, 0x21, 0},
		{XS_CTL_TAG_ORDERED, 0, 0x22, 0},
		{0, 0x1, 0x22, 1},
		{0, 0x3, 0x22, 2},
		{0, 0x5, 0x22, 1},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		p->periph_tagmap[0] = map0 & ~c.taken;
		h->nops = 0;
		KT_EXPECT_EQ(row | (uint32_t)tur(p, c.ctl, 0), row);
		KT_ASSERT_EQ(h->nops, 1);
		KT_EXPECT_EQ(row | h->sent[0].tagmsg, row | c.tagmsg);
		KT_EXPECT_EQ(row | h->sent[0].tagnum, row | c.tagnum);
		// The tag is free again, the others as they were.
		KT_EXPECT_EQ(row | p->periph_tagmap[0], row | (map0 & ~c.taken));
		KT_EXPECT_EQ(row | (uint32_t)(p->periph_state & PSTATE_UNTAGGED), row);
	}
	p->periph_tagmap[0] = map0;
	// A tag at or past the openings is warned about.
	p->periph_tagmap[0] = map0 & ~0xfu;
	(void)console_take();
	KT_EXPECT_EQ(tur(p, 0, 0), 0);
	KT_EXPECT(strstr(console_take(), "WARNING: tag 4 greater than available openings 4\n") != nullptr);
	p->periph_tagmap[0] = map0 & ~0x7u;
	(void)console_take();
	KT_EXPECT_EQ(tur(p, 0, 0), 0);
	KT_EXPECT(strstr(console_take(), "WARNING") == nullptr);
	p->periph_tagmap[0] = map0;
	// The sense of a check condition goes untagged.
	h->steps[0] = {XS_R_TARGET_BUSY, SCSI_CHECK, 3, 0x11};
	h->nsteps = 1;
	h->next = h->nops = 0;
	KT_EXPECT_EQ(tur(p, XS_CTL_QUIET, 0), EIO);
	KT_ASSERT_EQ(h->nops, 2);
	KT_EXPECT_EQ(h->sent[0].tagmsg, 0x22);
	KT_EXPECT_EQ(h->sent[1].cdb[0], 0x03);
	KT_EXPECT_EQ(h->sent[1].tagmsg, 0);
	h->nsteps = h->next = 0;
	// Before the mode is known: untagged, the tag bits dropped.
	p->periph_state &= ~PSTATE_MODE_KNOWN;
	h->nops = 0;
	KT_EXPECT_EQ(tur(p, XS_CTL_TAG_SIMPLE, 0), 0);
	KT_EXPECT_EQ(h->sent[0].tagmsg, 0);
	KT_EXPECT_EQ(h->sent[0].ctl & XS_CTL_TAGMASK, 0);
	KT_EXPECT_EQ(p->periph_state & PSTATE_UNTAGGED, 0);
	KT_EXPECT_EQ(p->periph_tagmap[0], map0);
}

// An expandable adapter out of slots is asked for more by the channel's
// thread, with the channel frozen meanwhile, and the command then runs.
KTEST(scsipi, an_expandable_adapter_grows_a_slot_from_the_channel_thread)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	h->a.hba_slots = 0;
	h->c.chn_opts |= CHN_F_EXPANDABLE;
	KT_EXPECT_EQ(tur(p, 0, 0), 0);
	KT_EXPECT_EQ(h->grows, 1);
	KT_EXPECT_EQ(h->a.hba_slots, 1);
	KT_EXPECT_EQ(h->c.chn_freeze, 0);
	KT_EXPECT_EQ(tur(p, 0, 0), 0);
	KT_EXPECT_EQ(h->grows, 1);
	KT_EXPECT_EQ(h->nops, 2);
}
KTEST(scsipi, a_deferred_call_runs_once_on_the_channel_thread)
{
	struct tha *h = tha_setup(2, 1);
	static int tag;
	KT_EXPECT_EQ(scsipi_thread_call_callback(&h->c, deferred, &tag), ESRCH);
	(void)bare_periph(h, 2);
	deferred_runs = 0;
	const int frozen = h->c.chn_freeze;
	KT_EXPECT_EQ(scsipi_thread_call_callback(&h->c, deferred, &tag), 0);
	KT_EXPECT_EQ(h->c.chn_freeze, frozen + 1);
	KT_EXPECT_EQ(scsipi_thread_call_callback(&h->c, deferred, &tag), EBUSY);
	for (int i = 0; i < 100 && deferred_runs == 0; i++)
		kpause("tdefer", false, 1, nullptr);
	KT_EXPECT_EQ(deferred_runs, 1);
	KT_EXPECT(deferred_arg == &tag);
	KT_EXPECT_EQ(h->c.chn_freeze, frozen);
	KT_EXPECT_EQ(scsipi_thread_call_callback(&h->c, deferred, nullptr), 0);
	for (int i = 0; i < 100 && deferred_runs == 1; i++)
		kpause("tdefer", false, 1, nullptr);
	KT_EXPECT_EQ(deferred_runs, 2);
	KT_EXPECT(deferred_arg == nullptr);
}

KTEST(scsibus, one_target_one_lun_is_announced_without_plurals)
{
	struct tha *h = tha_setup(1, 1);
	h->c.chn_own_id = 7;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	(void)console_take();
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	const char *out = console_take();
	KT_EXPECT(strstr(out, "scsibus0 at umass0: 1 target, 1 lun per target\n") != nullptr);
	KT_EXPECT_EQ(nattached, 1);
}

// A scan that cannot have a periph for the LUN it finds says so, attaches
// nothing there and goes on to the next LUN; the next scan attaches the
// one left out.
KTEST(scsibus, a_scan_without_a_periph_skips_that_lun_until_the_next)
{
	struct tha *h = tha_setup(2, 2);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0x1f, 3, 0, 0, "ZRVX");	// nothing there yet
	device_t bus = config_found_ia(h->dev, "scsi", &h->c, scsiprint);
	KT_ASSERT(bus != nullptr);
	wait_probe();
	KT_ASSERT_EQ(nattached, 0);
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	const dev_t ctl = makedev(0, device_unit(bus));
	struct scbus_addr t0 = {0, -1};
	(void)console_take();
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_SCAN, &t0, FREAD | FWRITE, curlwp), 0);
	wait_probe();
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(strstr(console_take(), "cannot allocate periph for target 0 lun 0") != nullptr);
	KT_ASSERT_EQ(nattached, 1);
	KT_EXPECT_EQ(attached[0]->periph_lunno, 1);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 0) == nullptr);
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_SCAN, &t0, FREAD | FWRITE, curlwp), 0);
	wait_probe();
	KT_ASSERT_EQ(nattached, 2);
	KT_EXPECT_EQ(attached[1]->periph_lunno, 0);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 0) == attached[1]);
}

KTEST(scsibus, the_probe_finds_luns_capabilities_and_absent_targets)
{
	struct tha *h = tha_setup(6, 4);
	h->c.chn_own_id = 5;
	set_inq(&h->targets[0], 0, 0, 0, 0, "ZRVX");		// version 0: LUN 0 only
	set_inq(&h->targets[1], 0, 0, 0, 0, "ADAPTEC ");	// all LUNs by quirk
	memcpy(h->targets[1].inq + 16, "ACB-4000", 8);
	set_inq(&h->targets[2], 0x1f, 3, 0, 0, "ZRVX");	// qualifier 0, no device
	set_inq(&h->targets[3], 0, 3, 0x72, 0x04, "ZRVX");	// DT only
	set_inq(&h->targets[4], 0, 3, 0x72, 0x04, "QUANTUM ");	// clocking ignored
	memcpy(h->targets[4].inq + 16, "ATLAS IV 9 WLS", 14);
	memcpy(h->targets[4].inq + 32, "0A0A", 4);
	(void)console_take();
	device_t bus = config_found_ia(h->dev, "scsi", &h->c, scsiprint);
	KT_ASSERT(bus != nullptr);
	wait_probe();
	const char *out = console_take();
	KT_EXPECT(strstr(out, "6 targets, 4 luns per target") != nullptr);
	// A scan asked of the control device needs write access; of the
	// adapter's own id it sends nothing.
	const dev_t ctl = makedev(0, device_unit(bus));
	struct scbus_addr own = {5, -1};
	h->nops = 0;
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_SCAN, &own, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_SCAN, &own, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(h->nops, 0);
	// The control device takes one opener at a time, holding the adapter
	// while open; a reset the adapter has no call for is ENOTTY; a unit
	// with no bus is not there.
	const int refs = h->a.hba_refs;
	KT_EXPECT_EQ(scsibusopen(ctl, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(h->a.hba_refs, refs + 1);
	KT_EXPECT_EQ(scsibusopen(ctl, FREAD, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(h->a.hba_refs, refs + 1);
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_RESET, nullptr, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_RESET, nullptr, FREAD | FWRITE, curlwp), ENOTTY);
	KT_EXPECT_EQ(scsibusclose(ctl, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(h->a.hba_refs, refs);
	KT_EXPECT_EQ(scsibusopen(ctl, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(scsibusclose(ctl, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(scsibusopen(makedev(0, device_unit(bus) + 9), FREAD, 0, curlwp), ENXIO);
	int per_target[8] = {0};
	struct scsipi_periph *dt = nullptr, *ign = nullptr;
	for (int i = 0; i < nattached; i++) {
		per_target[attached[i]->periph_tgt]++;
		if (attached[i]->periph_tgt == 3 && attached[i]->periph_lunno == 0)
			dt = attached[i];
		if (attached[i]->periph_tgt == 4 && attached[i]->periph_lunno == 0)
			ign = attached[i];
	}
	KT_EXPECT_EQ(per_target[0], 1);
	KT_EXPECT_EQ(per_target[1], 4);
	KT_EXPECT_EQ(per_target[2], 0);
	KT_EXPECT_EQ(per_target[5], 0);		// own id
	KT_ASSERT(dt != nullptr && ign != nullptr);
	KT_EXPECT_EQ(dt->periph_caps & (CAP_SYNC | CAP_WIDE16 | CAP_WIDE32 | CAP_DT), CAP_DT);
	KT_EXPECT_EQ(dt->periph_caps & CAP_TAGGED, CAP_TAGGED);
	KT_EXPECT_EQ(ign->periph_caps & (CAP_SYNC | CAP_WIDE16 | CAP_DT), CAP_SYNC | CAP_WIDE16);
	KT_EXPECT(strstr(out, "target 0 lun 0: <ZRVX, TDISK, 1.0> disk fixed") != nullptr);
}

// Each capability bit of the inquiry data by version, the qualifiers that
// mean no device, and the version field's three bits.
KTEST(scsibus, inquiry_bits_become_capabilities_by_version_and_qualifier)
{
	struct tha *h = tha_setup(8, 1);
	h->c.chn_own_id = 7;
	const int all = CAP_TAGGED | CAP_LINKED | CAP_SYNC | CAP_WIDE16 | CAP_WIDE32 | CAP_SOFTRESET |
	    CAP_RELATIVE_ADDR | CAP_DT | CAP_IUS | CAP_QAS;
	const struct {
		uint8_t b0, b1, ansi, f7, b56;
		bool attached;
		int caps;
		int periph_ansi;
	} rows[] = {
		{0x00, 0x80, 2, 0xff, 0xff, true, all & ~(CAP_DT | CAP_IUS | CAP_QAS), 2},
		{0x00, 0, 1, 0xff, 0xff, true, 0, 1},
		{0x05, 0, 3, 0x00, 0x0c | 0x01 | 0x02, true, CAP_DT | CAP_IUS | CAP_QAS, 3},
		{0x20, 0, 3, 0xff, 0, false, 0, 0},	// qualifier 1
		{0x60, 0, 3, 0xff, 0, false, 0, 0},	// qualifier 3
		{0x80, 0, 3, 0x02, 0x01, true, CAP_TAGGED | CAP_IUS, 3},	// qualifier 4
		// Double-transition clocking alone drops synchronous and wide.
		{0x00, 0, 0x0c, 0x01 | 0x10 | 0x20, 0x04 | 0x02, true, CAP_SOFTRESET | CAP_DT | CAP_QAS, 4},
	};
	for (int i = 0; i < 7; i++) {
		set_inq(&h->targets[i], rows[i].b0, rows[i].ansi, rows[i].f7, rows[i].b56, "ZRVX");
		h->targets[i].inq[1] = rows[i].b1;
	}
	nattached = 0;
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	for (int i = 0; i < 7; i++) {
		struct scsipi_periph *p = nullptr;
		for (int j = 0; j < nattached; j++)
			if (attached[j]->periph_tgt == i)
				p = attached[j];
		const uint32_t row = (uint32_t)i << 24;
		KT_EXPECT_EQ(row | (p != nullptr), row | rows[i].attached);
		if (p == nullptr)
			continue;
		KT_EXPECT_EQ(row | (uint32_t)(p->periph_caps & all), row | (uint32_t)rows[i].caps);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_ansi, row | (uint32_t)rows[i].periph_ansi);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_devtype, row | (uint32_t)(rows[i].b0 & 0x1f));
		KT_EXPECT_EQ(row | (uint32_t)(p->periph_state & PSTATE_REMOVABLE),
		    row | (rows[i].b1 ? (uint32_t)PSTATE_REMOVABLE : 0u));
	}
}

// A scan asked for takes a target and LUN inside the channel or -1 for
// all; it sends two inquiries (36 bytes, then all) per new address.
KTEST(scsibus, a_scan_request_takes_addresses_inside_the_channel_or_all)
{
	struct tha *h = tha_setup(3, 2);
	h->c.chn_own_id = 2;
	(void)console_take();
	device_t bus = config_found_ia(h->dev, "scsi", &h->c, scsiprint);
	KT_ASSERT(bus != nullptr);
	wait_probe();
	const dev_t ctl = makedev(0, device_unit(bus));
	// Version 3 drives, so that every LUN is probed.
	set_inq(&h->targets[0], 0, 3, 0, 0, "VENDOR08");
	memcpy(h->targets[0].inq + 16, "PRODUCT-SIXTEEN!", 16);
	memcpy(h->targets[0].inq + 32, "REV4", 4);
	set_inq(&h->targets[1], 0, 3, 0, 0, "ZRVX");
	const struct {
		int target, lun;
		int error;
		int inquiries;
	} rows[] = {
		{3, 0, EINVAL, 0}, {-2, 0, EINVAL, 0}, {0, 2, EINVAL, 0}, {0, -2, EINVAL, 0},
		// Target 0's LUN 0 is left for the scan of everything.
		{0, 1, 0, 2}, {1, -1, 0, 4}, {-1, -1, 0, 2}, {-1, -1, 0, 0},
	};
	for (auto &r : rows) {
		struct scbus_addr a = {r.target, r.lun};
		int from = h->nops;
		const uint32_t row = (uint32_t)(r.target & 0xff) << 24 | (uint32_t)(r.lun & 0xff) << 16;
		KT_EXPECT_EQ(row | (uint32_t)scsibusioctl(ctl, SCBUS_IOC_SCAN, &a, FREAD | FWRITE, curlwp),
		    row | (uint32_t)r.error);
		wait_probe();
		int inq = 0;
		for (int i = from; i < h->nops; i++)
			inq += h->ops[i] == 0x12;
		KT_EXPECT_EQ(row | (uint32_t)inq, row | (uint32_t)r.inquiries);
	}
	// Vendor, product and revision are printed to their full 8, 16 and 4.
	const char *out = console_take();
	KT_EXPECT(strstr(out, "target 0 lun 1: <VENDOR08, PRODUCT-SIXTEEN!, REV4> disk fixed") != nullptr);
	KT_EXPECT(strstr(out, "target 1 lun 0: <ZRVX, TDISK, 1.0> disk fixed") != nullptr);
	KT_EXPECT(strstr(out, "target 1 lun 1: <ZRVX, TDISK, 1.0> disk fixed") != nullptr);
}

// ---- pass-through ----

KTEST(scsipi, pass_through_access_lengths_and_sense)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	struct scsi_user_cmd uc;
	dev_t dev = makedev(28, 0);
	static uint8_t data[64];

	// Read-only descriptor: an INQUIRY with data goes, TEST UNIT READY and
	// a write do not.
	memset(&uc, 0, sizeof(uc));
	uc.flags = SUC_READ;
	uc.timeout = 1000;
	uc.cmd[0] = 0x12;
	uc.cmd[4] = 36;
	uc.cmdlen = 6;
	uc.databuf = (uint32_t)(uintptr_t)data;
	uc.datalen = 36;
	KT_EXPECT(scsipi_readonly_cmd_ok(uc.cmd, (int)uc.flags, (int)uc.datalen));
	uc.cmd[0] = 0x00;
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc, FREAD | FKIOCTL, curlwp),
	    EBADF);
	uc.cmd[0] = 0x2a;
	uc.flags = SUC_WRITE;
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc, FREAD | FKIOCTL, curlwp),
	    EBADF);

	// Length 17 is refused with EFAULT.
	memset(&uc, 0, sizeof(uc));
	uc.timeout = 1000;
	uc.cmdlen = 17;
	(void)console_take();
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc, FREAD | FWRITE | FKIOCTL,
	    curlwp), EFAULT);
	KT_EXPECT(strstr(console_take(), "cmdlen too big\n") != nullptr);

	// A request that the adapter's transfer limit splits is refused.
	static uint8_t big[1024];
	void (*minphys_was)(struct buf *) = h->a.hba_minphys;
	h->a.hba_minphys = [](struct buf *bp) {
		if (bp->b_bcount > 512)
			bp->b_bcount = 512;
	};
	if ((uintptr_t)big <= 0xffffffffu) {
		memset(&uc, 0, sizeof(uc));
		uc.flags = SUC_READ;
		uc.timeout = 1000;
		uc.cmd[0] = 0x28;
		uc.cmd[8] = 2;
		uc.cmdlen = 10;
		uc.databuf = (uint32_t)(uintptr_t)big;
		uc.datalen = sizeof(big);
		(void)console_take();
		KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc,
		    FREAD | FWRITE | FKIOCTL, curlwp), EIO);
		KT_EXPECT(strstr(console_take(), "physio split the request.. cannot proceed\n") !=
		    nullptr);
	}
	h->a.hba_minphys = minphys_was;

	// Sense wanted 255 copies the 32 sense bytes.
	memset(&uc, 0, sizeof(uc));
	uc.timeout = 1000;
	uc.cmdlen = 6;
	uc.senselen = 255;
	memset(uc.sense, 0xee, sizeof(uc.sense));
	h->steps[0] = {XS_R_TARGET_BUSY, SCSI_CHECK, 5, 0x24};
	h->nsteps = 1;
	h->next = 0;
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc, FREAD | FWRITE | FKIOCTL,
	    curlwp), 0);
	KT_EXPECT_EQ(uc.retsts, SUC_SENSE);
	KT_EXPECT_EQ(uc.senselen_used, 32);
	KT_EXPECT_EQ(uc.sense[2], 5);
	KT_EXPECT_EQ(uc.sense[12], 0x24);
	KT_EXPECT_EQ(uc.sense[32], 0xee);
}

// ---- the disk driver ----


// The pass-through's answer by the adapter's result: its status, the data
// and sense lengths used, the control bits the request's flags become,
// and the requests refused before anything is sent.
KTEST(scsipi, pass_through_results_flags_and_refusals)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	dev_t dev = makedev(28, 0);
	static uint8_t data[64];
	const int rw = FREAD | FWRITE | FKIOCTL;
	const struct {
		int result;
		uint8_t status;
		int senselen;
		uint8_t retsts;
		int senselen_used, copied;
		const char *msg;
	} rows[] = {
		{XS_R_OK, 0, 0, SUC_OK, 0, 0, nullptr},
		{XS_R_DRVFAIL, 0, 0, SUC_ERROR, 0, 0, "passthrough: adapter inconsistency\n"},
		{XS_R_NOTARGET, 0, 0, SUC_TIMEOUT, 0, 0, nullptr},
		{XS_R_TIMED_OUT, 0, 0, SUC_TIMEOUT, 0, 0, nullptr},
		{XS_R_TARGET_BUSY, SCSI_BUSY, 0, SUC_BUSY, 0, 0, nullptr},
		{XS_R_TARGET_BUSY, SCSI_CHECK, 16, SUC_SENSE, 32, 16, nullptr},
		{XS_R_TARGET_BUSY, SCSI_CHECK, 31, SUC_SENSE, 32, 31, nullptr},
		{XS_R_TARGET_BUSY, SCSI_CHECK, 32, SUC_SENSE, 32, 32, nullptr},
		{XS_R_TARGET_BUSY, SCSI_CHECK, 33, SUC_SENSE, 32, 32, nullptr},
		{XS_R_ERRREG, 0, 8, SUC_ERROR, 4, 8, nullptr},
		{99, 0, 0, SUC_ERROR, 0, 0, "unknown error category 99 from adapter\n"},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		struct scsi_user_cmd uc;
		memset(&uc, 0, sizeof(uc));
		uc.timeout = 1000;
		uc.cmdlen = 6;
		uc.senselen = (uint8_t)c.senselen;
		memset(uc.sense, 0xee, sizeof(uc.sense));
		h->steps[0] = {c.result, c.status, 6, 0x29};
		h->nsteps = 1;
		h->next = 0;
		(void)console_take();
		KT_EXPECT_EQ(row | (uint32_t)scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc, rw, curlwp), row);
		KT_EXPECT_EQ(row | uc.retsts, row | c.retsts);
		KT_EXPECT_EQ(row | uc.status, row | c.status);
		KT_EXPECT_EQ(row | uc.senselen_used, row | (uint32_t)c.senselen_used);
		// The sense bytes wanted, no more (the key and code of a real one).
		if (c.copied > 12 && c.result == XS_R_TARGET_BUSY) {
			KT_EXPECT_EQ(row | uc.sense[2], row | 6u);
			KT_EXPECT_EQ(row | uc.sense[12], row | 0x29u);
		}
		if (c.copied < (int)sizeof(uc.sense))
			KT_EXPECT_EQ(row | uc.sense[c.copied], row | 0xeeu);
		if (c.copied > 0)
			KT_EXPECT_NE(row | uc.sense[c.copied - 1], row | 0xeeu);
		const char *out = console_take();
		if (c.msg == nullptr ? *out != '\0' : strstr(out, c.msg) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, c.msg == nullptr ? "" : c.msg);
		}
	}
	h->nsteps = h->next = 0;

	// The request's flags become the transfer's control bits; the data used
	// is what the adapter left unmoved subtracted.
	const struct {
		uint32_t flags, datalen;
		int ctl;
	} flags[] = {
		{SUC_READ, 36, XS_CTL_USER | XS_CTL_IN},
		{SUC_READ, 0, XS_CTL_USER},
		{SUC_WRITE, 36, XS_CTL_USER | XS_CTL_OUT},
		{SUC_WRITE, 0, XS_CTL_USER},
		{SUC_TARGET, 0, XS_CTL_USER | XS_CTL_USER_TARGET},
		{SUC_ESCAPE, 0, XS_CTL_USER | XS_CTL_USER_ESCAPE},
	};
	const int mask = XS_CTL_USER | XS_CTL_IN | XS_CTL_OUT | XS_CTL_USER_TARGET | XS_CTL_USER_ESCAPE;
	if ((uintptr_t)data <= 0xffffffffu) {
		for (size_t i = 0; i < sizeof(flags) / sizeof(flags[0]); i++) {
			const auto &c = flags[i];
			const uint64_t row = (uint64_t)(i + 1) << 32;
			struct scsi_user_cmd uc;
			memset(&uc, 0, sizeof(uc));
			uc.flags = c.flags;
			uc.timeout = 1234;
			uc.cmd[0] = 0x12;
			uc.cmd[4] = 36;
			uc.cmdlen = 16;
			uc.databuf = (uint32_t)(uintptr_t)data;
			uc.datalen = c.datalen;
			p->periph_tgt = 0;
			h->targets[0].present = true;
			const int from = h->nops;
			KT_EXPECT_EQ(row | (uint32_t)scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc, rw, curlwp), row);
			KT_ASSERT_EQ(h->nops, from + 1);
			KT_EXPECT_EQ(row | (uint32_t)(h->sent[from].ctl & mask), row | (uint32_t)c.ctl);
			KT_EXPECT_EQ(row | (uint32_t)h->sent[from].cdblen, row | 16u);
			KT_EXPECT_EQ(row | (uint32_t)h->sent[from].time_ms, row | 1234u);
			KT_EXPECT_EQ(row | (uint32_t)h->sent[from].tries, row);
			KT_EXPECT_EQ(row | uc.datalen_used, row | c.datalen);
		}
	}

	// Refused before anything is sent: no time limit, no argument, the
	// control requests from a reader, the unknown ones.
	struct scsi_user_cmd uc;
	memset(&uc, 0, sizeof(uc));
	uc.cmdlen = 6;
	const int from = h->nops;
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, &uc, rw, curlwp), EINVAL);
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_COMMAND, nullptr, rw, curlwp), EINVAL);
	int dbg = 0x35;
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_DEBUG, &dbg, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_DEBUG, &dbg, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(p->periph_debug, 0x5);
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_Q5, nullptr, FREAD | FWRITE, curlwp), EINVAL);
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_Q6, nullptr, FREAD | FWRITE, curlwp), EINVAL);
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_Q5, nullptr, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, SCSI_IOC_IDENTIFY_OLD, &dbg, FREAD, curlwp), ENOTTY);
	KT_EXPECT_EQ(scsipi_do_ioctl(p, dev, 0x20005199, &dbg, FREAD | FWRITE, curlwp), ENOTTY);
	KT_EXPECT_EQ(h->nops, from);
}

// What each adapter result makes of a command: tried again (with or
// without a try spent) or failed with its errno and message.
KTEST(scsipi, adapter_results_retry_or_fail_by_kind_and_tries_left)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	const struct {
		int retries;
		struct step steps[3];
		int nsteps;
		int want, ops;
		const char *msg;
	} rows[] = {
		{0, {{XS_R_AGAIN, 0, 0, 0}, {XS_R_AGAIN, 0, 0, 0}}, 2, 0, 3, nullptr},
		{4, {{XS_R_DRVFAIL, 0, 0, 0}}, 1, EIO, 1, "generic HBA error\n"},
		{4, {{99, 0, 0, 0}}, 1, EIO, 1, "invalid return code from adapter: 99\n"},
		{1, {{XS_R_BUS_RESET, 0, 0, 0}, {XS_R_BUS_RESET, 0, 0, 0}}, 2, EIO, 2, nullptr},
		{2, {{XS_R_BUS_RESET, 0, 0, 0}, {XS_R_BUS_RESET, 0, 0, 0}}, 2, 0, 3, nullptr},
		{0, {{XS_R_NOTARGET, 0, 0, 0}}, 1, EIO, 1, nullptr},
		{1, {{XS_R_NOTARGET, 0, 0, 0}}, 1, 0, 2, nullptr},
		{0, {{XS_R_NORESOURCE, 0, 0, 0}}, 1, EBUSY, 1, "adapter resource shortage\n"},
		{0, {{XS_R_TARGET_BUSY, SCSI_BUSY, 0, 0}}, 1, EBUSY, 1, nullptr},
		// A check condition: the sense decides (a reset is tried again
		// without spending a try, a medium error fails).
		{0, {{XS_R_TARGET_BUSY, SCSI_CHECK, 6, 0x29}}, 1, 0, 2, nullptr},
		{4, {{XS_R_TARGET_BUSY, SCSI_CHECK, 3, 0x11}}, 1, EIO, 1, nullptr},
		{4, {{XS_R_TARGET_BUSY, SCSI_CHECK, 0, 0}}, 1, 0, 1, nullptr},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		for (int k = 0; k < c.nsteps; k++)
			h->steps[k] = c.steps[k];
		h->nsteps = c.nsteps;
		h->next = h->nops = 0;
		(void)console_take();
		KT_EXPECT_EQ(row | (uint32_t)tur(p, XS_CTL_QUIET, c.retries), row | (uint32_t)c.want);
		int tries = 0, senses = 0;
		for (int k = 0; k < h->nops; k++) {
			tries += h->ops[k] == 0x00;
			senses += h->ops[k] == 0x03;
		}
		KT_EXPECT_EQ(row | (uint32_t)tries, row | (uint32_t)c.ops);
		KT_EXPECT_EQ(row | (uint32_t)senses, row | (uint32_t)(c.steps[0].status == SCSI_CHECK));
		const char *out = console_take();
		if (c.msg == nullptr ? *out != '\0' : strstr(out, c.msg) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, c.msg == nullptr ? "" : c.msg);
		}
		KT_EXPECT_EQ(row | (uint32_t)p->periph_holds, row);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_inuse, row);
	}
	h->nsteps = h->next = 0;
}

KTEST(scsipi, sync_periods_factors_and_frequencies_by_the_table_and_beyond)
{
	const struct {
		int period, factor;
	} p2f[] = {{1, 8}, {625, 8}, {626, 9}, {1250, 9}, {1251, 10}, {2500, 10}, {2501, 11},
		{3030, 11}, {3031, 12}, {5000, 12}, {5001, 12}, {5200, 13}, {10000, 25}};
	for (auto &c : p2f)
		KT_EXPECT_EQ((uint64_t)c.period << 32 | (uint32_t)scsipi_sync_period_to_factor(c.period),
		    (uint64_t)c.period << 32 | (uint32_t)c.factor);
	const struct {
		int factor, period, freq;
	} f2p[] = {{7, 2800, 35714}, {8, 625, 160000}, {9, 1250, 80000}, {10, 2500, 40000},
		{11, 3030, 33003}, {12, 5000, 20000}, {13, 5200, 19230}, {25, 10000, 10000},
		{50, 20000, 5000}};
	for (auto &c : f2p) {
		KT_EXPECT_EQ((uint64_t)c.factor << 32 | (uint32_t)scsipi_sync_factor_to_period(c.factor),
		    (uint64_t)c.factor << 32 | (uint32_t)c.period);
		KT_EXPECT_EQ((uint64_t)c.factor << 32 | (uint32_t)scsipi_sync_factor_to_freq(c.factor),
		    (uint64_t)c.factor << 32 | (uint32_t)c.freq);
	}
}
KTEST(sd, commands_are_6_10_or_16_bytes_by_block_number_count_and_quirk)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	const struct {
		uint64_t blkno;
		uint32_t n;
		int quirks;
		int len;
		uint8_t op;
	} cases[] = {
		{0, 1, 0, 6, 0x08},
		{(1u << 21) - 1, 255, 0, 6, 0x08},
		{0, 256, 0, 10, 0x28},
		{1u << 21, 1, 0, 10, 0x28},
		{0, 1, QUIRK_BIG_CMDS_ONLY, 10, 0x28},
		{0xffffffffu, 1, 0, 10, 0x28},
		{1ull << 32, 1, 0, 16, 0x88},
	};
	for (auto &c : cases) {
		uint8_t cmd[16];
		p->periph_quirkbits = c.quirks;
		KT_EXPECT_EQ(sd_build_rw(p, true, c.blkno, c.n, cmd), c.len);
		KT_EXPECT_EQ(cmd[0], c.op);
		KT_EXPECT_EQ(sd_build_rw(p, false, c.blkno, c.n, cmd), c.len);
		KT_EXPECT_EQ(cmd[0], c.op + 2);
	}
}

KTEST(sd, odd_sector_sizes_are_preposterous_or_unsupported_and_run_with_512)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	(void)console_take();
	KT_EXPECT(sd_validate_blksize(p, 2048));
	KT_EXPECT(!sd_validate_blksize(p, 520));
	KT_EXPECT(!sd_validate_blksize(p, 8192));
	const char *out = console_take();
	KT_EXPECT(strstr(out, "probe(umass0:0:0:0): preposterous sector size: 0x208.  "
	    "Defaulting to 512 bytes.\n") != nullptr);
	KT_EXPECT(strstr(out, "probe(umass0:0:0:0): unsupported sector size: 0x2000.  "
	    "Defaulting to 512 bytes.\n") != nullptr);
}

KTEST(sd, a_disk_past_2_to_the_32_blocks_reads_and_writes_with_16_byte_commands)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = (1ull << 32) + 100;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	(void)console_take();
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	const char *out = console_take();
	KT_EXPECT(strstr(out, "sd0: fabricating a geometry\n") != nullptr);
	KT_EXPECT(strstr(out, "sd0: 2048 GB, 2097152 cyl, 64 head, 32 sec, 512 bytes/sect x "
	    "4294967396 sectors\n") != nullptr);
	// READ CAPACITY(10) said 0xffffffff: (16) followed.
	bool rc16 = false;
	for (int i = 0; i + 1 < h->nops; i++)
		rc16 = rc16 || (h->ops[i] == 0x25 && h->ops[i + 1] == 0x9e);
	KT_EXPECT(rc16);

	extern struct cfdriver sd_cd;
	auto *sd0 = (struct sd_private *)device_lookup_private(&sd_cd, 0);
	KT_ASSERT(sd0 != nullptr);
	dev_t raw = makedev(24, RAW_PART);
	KT_ASSERT_EQ(sdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	static uint8_t wbuf[1024], rbuf[1024];
	for (int i = 0; i < 1024; i++)
		wbuf[i] = (uint8_t)(i * 13 + 1);
	const uint64_t at = (1ull << 32) + 5;
	int resid = -1;
	h->nops = 0;
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, (daddr_t)at, wbuf, 1024, false, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, (daddr_t)at, rbuf, 1024, true, &resid), 0);
	KT_EXPECT(memcmp(wbuf, rbuf, 1024) == 0);
	KT_ASSERT(h->nops >= 2);
	KT_EXPECT_EQ(h->ops[0], 0x8a);
	KT_EXPECT_EQ(h->ops[1], 0x88);
	// Low blocks go in 6-byte commands; unwritten ones read as the pattern.
	h->nops = 0;
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, 7, rbuf, 512, true, &resid), 0);
	KT_EXPECT_EQ(h->ops[0], 0x08);
	KT_EXPECT_EQ(rbuf[0], 21);
	// The dirty cache is flushed at suspend and at shutdown, once per write.
	auto *sd = (struct sd_private *)device_lookup_private(&sd_cd, 0);
	h->nops = 0;
	KT_EXPECT(pmf_device_suspend(sd->sc_dev, PMF_Q_SELF));
	KT_ASSERT_EQ(h->nops, 1);
	KT_EXPECT_EQ(h->ops[0], 0x35);
	KT_EXPECT(pmf_device_resume(sd->sc_dev, PMF_Q_SELF));
	h->nops = 0;
	KT_ASSERT(sd->sc_dev->dv_driver_shutdown != nullptr);
	KT_EXPECT(sd->sc_dev->dv_driver_shutdown(sd->sc_dev, 0));
	KT_EXPECT_EQ(h->nops, 0);
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, 7, wbuf, 512, false, &resid), 0);
	h->nops = 0;
	KT_EXPECT(sd->sc_dev->dv_driver_shutdown(sd->sc_dev, 0));
	KT_ASSERT_EQ(h->nops, 1);
	KT_EXPECT_EQ(h->ops[0], 0x35);
	// And at last close.
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, 7, wbuf, 512, false, &resid), 0);
	h->nops = 0;
	KT_EXPECT_EQ(sdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	KT_EXPECT_EQ(h->ops[0], 0x35);
}

// A read through the strategy routine: its error, the bytes it moved in *done.
static int
sd_read_done(dev_t dev, daddr_t blkno, void *data, int len, int *done)
{
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = dev;
	bp->b_blkno = blkno;
	bp->b_bcount = bp->b_bufsize = len;
	bp->b_data = data;
	bp->b_flags = B_READ;
	sdstrategy(bp);
	const int error = biowait(bp);
	*done = bp->b_bcount - bp->b_resid;
	putiobuf(bp);
	return error;
}

KTEST(sd, a_transfer_across_the_end_of_the_disk_ends_there_and_counts_what_it_moved)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = 1000;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	(void)console_take();
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	(void)console_take();
	dev_t raw = makedev(24, RAW_PART);
	KT_ASSERT_EQ(sdopen(raw, FREAD, S_IFCHR, nullptr), 0);
	static uint8_t last[512], rbuf[1024];
	int done = -1;
	KT_ASSERT_EQ(sd_read_done(raw, 999, last, 512, &done), 0);
	KT_EXPECT_EQ(done, 512);
	static const struct {
		daddr_t blkno;
		int len, error, done;
	} cases[] = {
		{998, 1024, 0, 1024}, {999, 1024, 0, 512}, {999, 512, 0, 512},
		{1000, 512, 0, 0}, {1001, 512, EINVAL, 0},
	};
	for (const auto &c : cases) {
		memset(rbuf, 0xee, sizeof(rbuf));
		done = -1;
		KT_EXPECT_EQ(sd_read_done(raw, c.blkno, rbuf, c.len, &done), c.error);
		KT_EXPECT_EQ(done, c.done);
		if (c.blkno == 999) {
			KT_EXPECT(memcmp(rbuf, last, 512) == 0);
			KT_EXPECT(rbuf[512] == 0xee && rbuf[1023] == 0xee);
		}
	}
	KT_EXPECT_EQ(sdclose(raw, FREAD, S_IFCHR, nullptr), 0);
}

KTEST(sd, cache_queue_lock_eject_dump_and_disk_info_requests)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	struct target *t = &h->targets[0];
	t->nblocks = 4096;
	t->cache_page = true;
	t->cache_byte2 = 0x04;	// write cache on, read cache on
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	extern struct cfdriver sd_cd;
	auto *sd = (struct sd_private *)device_lookup_private(&sd_cd, 0);
	KT_ASSERT(sd != nullptr);
	// The geometry is published for programs.
	auto info = (prop_dictionary_t)prop_dictionary_get(device_properties(sd->sc_dev), "disk-info");
	KT_ASSERT(info != nullptr);
	KT_EXPECT(info == sd->sc_dk.dk_info);
	auto geom = (prop_dictionary_t)prop_dictionary_get(info, "geometry");
	uint64_t spu = 0;
	uint32_t ss = 0;
	KT_EXPECT(prop_dictionary_get_uint64(geom, "sectors-per-unit", &spu));
	KT_EXPECT(prop_dictionary_get_uint32(geom, "sector-size", &ss));
	KT_EXPECT_EQ(spu, 4096u);
	KT_EXPECT_EQ(ss, 512u);

	dev_t raw = makedev(24, RAW_PART);
	KT_ASSERT_EQ(sdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	int bits = 0, zero = 0, one = 1;
	struct disk_bufq_req q;
	memset(&q, 0, sizeof(q));
	const struct {
		u_long cmd;
		void *arg;
		int flag;
		int want;
		int selects;	// MODE SELECTs sent so far
	} cases[] = {
		{0x40046474, &bits, FREAD, 0, 0},		// get cache mode
		{0x80046475, &bits, FREAD, EBADF, 0},		// set needs write access
		{0x80046475, &one, FREAD | FWRITE, 0, 1},	// read cache only: a change
		{0x80046475, &one, FREAD | FWRITE, 0, 1},	// no change, nothing sent
		{0x80046471, &one, FREAD, ENOTTY, 1},		// a fixed disk has no lock
		{0x80046470, &zero, FREAD, ENOTTY, 1},		// nor an eject
		{0x20006470, nullptr, FREAD, ENOTTY, 1},
		{DIOCGBUFQSTRATEGY, &q, FREAD, 0, 1},
		{DIOCSBUFQSTRATEGY, &q, FREAD, EBADF, 1},
		{DIOCSBUFQSTRATEGY, &q, FREAD | FWRITE, 0, 1},	// the current one again
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(sdioctl(raw, c.cmd, c.arg, c.flag, nullptr), c.want);
		KT_EXPECT_EQ(t->selects, c.selects);
	}
	KT_EXPECT_EQ(bits, 0x1 | 0x2 | 0x100 | 0x200 | 0x10000);	// and savable
	KT_EXPECT_EQ(t->cache_byte2, 0x00);
	KT_EXPECT(q.dbr_name[0] != '\0');
	strlcpy(q.dbr_name, "no-such-queue", sizeof(q.dbr_name));
	KT_EXPECT_EQ(sdioctl(raw, DIOCSBUFQSTRATEGY, &q, FREAD | FWRITE, nullptr), ENOENT);
	q.dbr_param = 4;
	KT_EXPECT_EQ(sdioctl(raw, DIOCSBUFQSTRATEGY, &q, FREAD | FWRITE, nullptr), EINVAL);
	// The raw partition is no swap area.
	KT_EXPECT_EQ(sdsize(raw), -1);
	// A clean disk asked to sync without force sends nothing; below SCSI-2
	// the cache requests are refused and a forced sync is skipped.
	h->nops = 0;
	KT_EXPECT_EQ(sdioctl(raw, DIOCSYNCCACHE, &zero, FREAD | FWRITE, nullptr), 0);
	KT_EXPECT_EQ(h->nops, 0);
	const int ansi = sd->sc_periph->periph_ansi;
	sd->sc_periph->periph_ansi = 1;
	KT_EXPECT_EQ(sdioctl(raw, 0x40046474, &bits, FREAD, nullptr), EOPNOTSUPP);
	KT_EXPECT_EQ(sdioctl(raw, 0x80046475, &one, FREAD | FWRITE, nullptr), EOPNOTSUPP);
	KT_EXPECT_EQ(sdioctl(raw, DIOCSYNCCACHE, &one, FREAD | FWRITE, nullptr), 0);
	KT_EXPECT_EQ(h->nops, 0);
	sd->sc_periph->periph_ansi = ansi;

	// A dump writes with one polled WRITE(10) past the queue.
	static uint8_t page[1024];
	for (int i = 0; i < 1024; i++)
		page[i] = (uint8_t)(i * 7 + 3);
	h->nops = 0;
	KT_EXPECT_EQ(sddump(raw, 40, page, 1024), 0);
	KT_ASSERT_EQ(h->nops, 1);
	KT_EXPECT_EQ(h->ops[0], 0x2a);
	uint8_t *b = block_of(41, false);
	KT_ASSERT(b != nullptr);
	KT_EXPECT(memcmp(b, page + 512, 512) == 0);
	KT_EXPECT_EQ(h->c.chn_hba->hba_slots, 8);
	KT_EXPECT_EQ(sd->sc_periph->periph_issued, 0);
	KT_EXPECT_EQ(sddump(raw, 4095, page, 1024), EINVAL);
	// A failed dump leaves the guard set.
	KT_EXPECT_EQ(sddump(raw, 0, page, 512), EFAULT);
	KT_EXPECT_EQ(sdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

extern struct cfdriver sd_cd;

namespace {
// The disk attached at target tgt, or null.
struct sd_private *
sd_at(int tgt)
{
	for (int u = 0; u < 16; u++) {
		auto *sd = (struct sd_private *)device_lookup_private(&sd_cd, u);
		if (sd != nullptr && sd->sc_periph->periph_tgt == tgt)
			return sd;
	}
	return nullptr;
}

// The rigid disk page: cylinders, heads and rotation rate.
void
page4(struct target *t, uint32_t cyls, uint8_t heads, uint16_t rpm)
{
	memset(t->geom, 0, sizeof(t->geom));
	t->geom[0] = 0x04;
	t->geom[1] = 0x16;
	put(t->geom + 2, cyls, 3);
	t->geom[5] = heads;
	put(t->geom + 20, rpm, 2);
}

// The flexible disk page: heads, sectors, cylinders and rotation rate.
void
page5(struct target *t, uint8_t heads, uint8_t sectors, uint16_t cyls, uint16_t rpm)
{
	memset(t->geom, 0, sizeof(t->geom));
	t->geom[0] = 0x05;
	t->geom[1] = 0x1e;
	put(t->geom + 2, 5000, 2);
	t->geom[4] = heads;
	t->geom[5] = sectors;
	put(t->geom + 6, 512, 2);
	put(t->geom + 8, cyls, 2);
	put(t->geom + 28, rpm, 2);
}

// The MODE SENSE commands of page 4 or 5 the target at tgt was sent, in
// order, as "byte1/page/length" words.
int
geometry_senses(struct tha *h, int tgt, uint32_t *out, int max)
{
	(void)tgt;
	int n = 0;
	for (int i = 0; i < h->nops && n < max; i++) {
		const auto &c = h->sent[i];
		if (c.cdb[0] == 0x1a && ((c.cdb[2] & 0x3f) == 4 || (c.cdb[2] & 0x3f) == 5))
			out[n++] = (uint32_t)c.cdb[1] << 16 | (uint32_t)c.cdb[2] << 8 | c.cdb[4];
	}
	return n;
}
}  // namespace

// The geometry of a fixed disk from the rigid disk page, of a removable one
// from the flexible disk page, each falling back on the other and then on
// a fabricated 64 heads of 32 sectors; the pages' offsets at their bounds.
KTEST(sd, the_geometry_comes_from_the_rigid_or_flexible_disk_page_or_is_fabricated)
{
	const struct {
		bool removable;
		int page;		// 4 or 5
		uint32_t cyls;
		uint8_t heads, sectors;
		uint16_t rpm;
		uint8_t bd;
		bool dbd_refused;
		uint64_t nblocks;
		// What the disk must show: cylinders, heads, sectors, rate (0:
		// not checked), and its page requests.
		uint32_t want_cyls, want_heads, want_sectors, want_rpm;
		uint32_t senses[4];
		int nsenses;
	} rows[] = {
		{false, 4, 1000, 16, 0, 7200, 8, false, 1600000, 1000, 16, 100, 7200,
			{0x08041c}, 1},
		{false, 4, 0x012345, 4, 0, 0, 0, false, 0x012345 * 4 * 10, 0x012345, 4, 10, 3600,
			{0x08041c}, 1},
		{false, 4, 1000, 0, 0, 7200, 0, false, 204800, 100, 64, 32, 3600,
			{0x08041c, 0x000524, 0x00052c}, 3},
		{false, 4, 500, 8, 0, 0, 20, true, 200000, 500, 8, 50, 0,
			{0x08041c, 0x000424}, 2},
		{false, 4, 500, 8, 0, 0, 21, true, 204800, 100, 64, 32, 3600,
			{0x08041c, 0x000424, 0x000524, 0x00052c}, 4},
		{true, 5, 80, 2, 18, 300, 0, false, 2880, 80, 2, 18, 300, {0x000524}, 1},
		// Behind a descriptor the rate lies past the 36 bytes asked for.
		{true, 5, 80, 2, 18, 300, 8, false, 2880, 80, 2, 18, 3600, {0x000524}, 1},
		{true, 5, 80, 2, 0, 300, 0, false, 4096, 2, 64, 32, 3600,
			{0x000524, 0x08041c, 0x000424}, 3},
	};
	const int n = (int)(sizeof(rows) / sizeof(rows[0]));
	struct tha *h = tha_setup(16, 1);
	h->c.chn_own_id = 15;
	for (int i = 0; i < n; i++) {
		const auto &r = rows[i];
		struct target *t = &h->targets[i];
		set_inq(t, 0, 3, 0, 0, "ZRVX");
		if (r.removable)
			t->inq[1] = 0x80;
		t->nblocks = r.nblocks;
		if (r.page == 4)
			page4(t, r.cyls, r.heads, r.rpm);
		else
			page5(t, r.heads, r.sectors, (uint16_t)r.cyls, r.rpm);
		t->geom_bd = r.bd;
		t->geom_dbd_refused = r.dbd_refused;
	}
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	device_t bus = nullptr;
	(void)console_take();
	for (int i = 0; i < n; i++) {
		const auto &r = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		// One disk at a time, so that the commands are that disk's.
		h->nops = 0;
		for (int j = 0; j < 16; j++)
			h->targets[j].present = j == i;
		(void)console_take();
		if (i == 0) {
			bus = config_found_ia(h->dev, "scsi", &h->c, scsiprint);
			KT_ASSERT(bus != nullptr);
		} else
			KT_EXPECT_EQ(scsi_probe_bus((struct scsibus_softc *)device_private(bus), i, -1), 0);
		wait_probe();
		const char *out = console_take();
		struct sd_private *sd = sd_at(i);
		KT_ASSERT(sd != nullptr);
		KT_EXPECT_EQ(row | sd->params.cyls, row | r.want_cyls);
		KT_EXPECT_EQ(row | sd->params.heads, row | r.want_heads);
		KT_EXPECT_EQ(row | sd->params.sectors, row | r.want_sectors);
		if (r.want_rpm != 0)
			KT_EXPECT_EQ(row | sd->params.rot_rate, row | r.want_rpm);
		KT_EXPECT_EQ(row | (strstr(out, "fabricating a geometry") != nullptr),
		    row | (r.want_heads == 64 && r.want_sectors == 32));
		// Asked at attachment and again at the first open (the wedge
		// discovery's).
		uint32_t got[16];
		const int m = geometry_senses(h, i, got, 16);
		KT_EXPECT_EQ(row | (uint32_t)m, row | (uint32_t)(2 * r.nsenses));
		for (int k = 0; k < m && k < 2 * r.nsenses; k++)
			KT_EXPECT_EQ(row | (uint32_t)k << 24 | got[k], row | (uint32_t)k << 24 | r.senses[k % r.nsenses]);
	}
	struct disklabel lab;
	sdgetdefaultlabel(sd_at(0), &lab);
	KT_EXPECT_EQ(lab.d_ncylinders, 1000u);
	KT_EXPECT_EQ(lab.d_ntracks, 16u);
	KT_EXPECT_EQ(lab.d_nsectors, 100u);
	KT_EXPECT_EQ(lab.d_secpercyl, 1600u);
	KT_EXPECT_EQ(lab.d_rpm, 7200);
	KT_EXPECT_EQ(lab.d_secperunit, 1600000u);
}

// Without READ CAPACITY the size comes from the format capacities list: a
// formatted medium's descriptor, unformatted or no medium otherwise.
KTEST(sd, read_format_capacities_gives_the_size_or_says_unformatted_or_offline)
{
	const struct {
		uint8_t listlen, type;
		uint32_t blocks, blksize;
		const char *line;	// after "sdN: "
	} rows[] = {
		{8, 2, 2880, 512, "1440 KB, 1 cyl, 64 head, 32 sec, 512 bytes/sect x 2880 sectors\n"},
		{8, 2, 1000, 2048, "2000 KB, 0 cyl, 64 head, 32 sec, 2048 bytes/sect x 1000 sectors\n"},
		{8, 1, 2880, 512, "unformatted media\n"},
		{8, 3, 2880, 512, "drive offline\n"},
		{8, 0, 2880, 512, "1440 KB, 1 cyl, 64 head, 32 sec, 512 bytes/sect x 2880 sectors\n"},
		{0, 2, 2880, 512, "drive offline\n"},
		{8, 2, 0, 512, "drive offline\n"},
	};
	const int n = (int)(sizeof(rows) / sizeof(rows[0]));
	struct tha *h = tha_setup(8, 1);
	h->c.chn_own_id = 7;
	for (int i = 0; i < n; i++) {
		struct target *t = &h->targets[i];
		set_inq(t, 0, 3, 0, 0, "ZRVX");
		t->nblocks = 4096;
		t->no_rcap = true;
		t->fmtcap[3] = rows[i].listlen;
		put(t->fmtcap + 4, rows[i].blocks, 4);
		t->fmtcap[8] = (uint8_t)(0x40 | rows[i].type);
		put(t->fmtcap + 9, rows[i].blksize, 3);
	}
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	device_t bus = nullptr;
	for (int i = 0; i < n; i++) {
		const uint64_t row = (uint64_t)(i + 1) << 32;
		h->nops = 0;
		for (int j = 0; j < 8; j++)
			h->targets[j].present = j == i;
		(void)console_take();
		if (i == 0) {
			bus = config_found_ia(h->dev, "scsi", &h->c, scsiprint);
			KT_ASSERT(bus != nullptr);
		} else
			KT_EXPECT_EQ(scsi_probe_bus((struct scsibus_softc *)device_private(bus), i, -1), 0);
		wait_probe();
		const char *out = console_take();
		struct sd_private *sd = sd_at(i);
		KT_ASSERT(sd != nullptr);
		char want[128];
		snprintf(want, sizeof(want), "%s: %s", device_xname(sd->sc_dev), rows[i].line);
		if (strstr(out, want) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, want);
		}
		// The list is asked for with its length.
		const struct want_cmd rfc = {{0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}, 12, 12, 4, 20000,
			XS_CTL_IN};
		int at = -1;
		for (int k = 0; k < h->nops && at < 0; k++)
			if (h->sent[k].cdb[0] == 0x23)
				at = k;
		KT_EXPECT_GT(at, 1);
		if (at > 1) {
			// READ CAPACITY refused, and its sense.
			KT_EXPECT_EQ(row | h->sent[at - 2].cdb[0], row | 0x25u);
			KT_EXPECT_EQ(row | h->sent[at - 1].cdb[0], row | 0x03u);
			expect_sent_at(h, at, &rfc, 1, (u_long)i);
		}
	}
}

// A removable disk's label, lock and eject requests by the commands they
// send, which requests go on without a medium, and the transfers the
// strategy routine refuses.
KTEST(sd, removable_lock_eject_and_label_requests_and_what_goes_without_a_medium)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].nblocks = 1000;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	struct sd_private *sd = sd_at(0);
	KT_ASSERT(sd != nullptr);
	struct scsipi_periph *p = sd->sc_periph;
	const dev_t raw = makedev(24, RAW_PART);
	KT_ASSERT_EQ(sdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	int zero = 0, one = 1;
	const int rw = FREAD | FWRITE;
	const struct {
		u_long cmd;
		int *arg;
		int flag;
		int want;
		struct want_cmd sent[2];
		int nsent;
	} ops[] = {
		{0x80046471, &one, FREAD, 0, {{{0x1e, 0, 0, 0, 1, 0}, 6, 0, 4, 5000, 0}}, 1},
		{0x80046471, &zero, FREAD, 0, {{{0x1e, 0, 0, 0, 0, 0}, 6, 0, 4, 5000, 0}}, 1},
		{0x80046470, &zero, FREAD, 0, {{{0x1e, 0, 0, 0, 0, 0}, 6, 0, 4, 5000, XS_CTL_OK_NOTREADY},
			{{0x1b, 0, 0, 0, 2, 0}, 6, 0, 4, 10000, 0}}, 2},
		{0x80046470, &one, FREAD, 0, {{{0x1e, 0, 0, 0, 0, 0}, 6, 0, 4, 5000, XS_CTL_OK_NOTREADY},
			{{0x1b, 0, 0, 0, 2, 0}, 6, 0, 4, 10000, 0}}, 2},
		{0x20006470, nullptr, FREAD, 0, {{{0x1b, 0, 0, 0, 2, 0}, 6, 0, 4, 10000, 0}}, 1},
		{DIOCWLABEL, &one, FREAD, EBADF, {}, 0},
		{DIOCWLABEL, &one, rw, 0, {}, 0},
		{0x80046477, &one, FREAD, 0, {}, 0},
	};
	for (size_t i = 0; i < sizeof(ops) / sizeof(ops[0]); i++) {
		const auto &c = ops[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		const int from = h->nops;
		p->periph_state |= PSTATE_MEDIA_IN;
		KT_EXPECT_EQ(row | (uint32_t)sdioctl(raw, c.cmd, c.arg, c.flag, nullptr), row | (uint32_t)c.want);
		expect_sent(h, from, c.sent, c.nsent, (u_long)(i + 1));
	}
	KT_EXPECT_EQ(sd->flags & 0x04, 0x04);
	KT_EXPECT(p->periph_state & PSTATE_LABEL_PINNED);
	KT_EXPECT_EQ(sdioctl(raw, DIOCWLABEL, &zero, rw, nullptr), 0);
	KT_EXPECT_EQ(sd->flags & 0x04, 0);
	KT_EXPECT_EQ(sdioctl(raw, 0x80046477, &zero, FREAD, nullptr), 0);
	KT_EXPECT_EQ(p->periph_state & PSTATE_LABEL_PINNED, 0);

	// The strategy routine's refusals: a partial sector, a block before
	// the disk; an empty transfer is done at once.
	static uint8_t buf[1024];
	int resid = -1;
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, 0, buf, 100, true, &resid), EINVAL);
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, -1, buf, 512, true, &resid), EINVAL);
	const int before = h->nops;
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, 0, buf, 0, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(h->nops, before);

	// Without a medium: only the requests that need none go on, the others
	// fail as an open device's do.
	p->periph_state &= ~PSTATE_MEDIA_IN;
	struct disklabel lab;
	KT_EXPECT_EQ(sdioctl(raw, DIOCGDINFO, &lab, FREAD, nullptr), EIO);
	KT_EXPECT_EQ(sdioctl(raw, DIOCWLABEL, &one, rw, nullptr), 0);
	KT_EXPECT_EQ(sdioctl(raw, 0x80046477, &zero, FREAD, nullptr), 0);
	KT_EXPECT_EQ(sdioctl(makedev(24, 0), DIOCWLABEL, &one, rw, nullptr), EIO);
	int from = h->nops;
	KT_EXPECT_EQ(sdioctl(raw, 0x20006470, nullptr, FREAD, nullptr), 0);
	KT_EXPECT_EQ(h->nops, from + 1);
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, 0, buf, 512, true, &resid), EIO);
	p->periph_state &= ~PSTATE_IN_USE;
	KT_EXPECT_EQ(sdioctl(raw, DIOCGDINFO, &lab, FREAD, nullptr), ENODEV);
	KT_EXPECT_EQ(tdisk_rw(sdstrategy, raw, 0, buf, 512, true, &resid), ENODEV);
	p->periph_state |= PSTATE_IN_USE | PSTATE_MEDIA_IN;
	(void)sdioctl(raw, DIOCWLABEL, &zero, rw, nullptr);
	KT_EXPECT_EQ(sdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

// The disk's own sense rules: a pack spinning up holds the disk and
// tries again, a stopped one is started first, a corrupt format is EFTYPE,
// a refused door lock is no error; anything else is the generic rules'.
KTEST(sd, sense_spin_up_stopped_pack_bad_format_and_no_door_lock)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = 1000;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	struct sd_private *sd = sd_at(0);
	KT_ASSERT(sd != nullptr);
	struct scsipi_periph *p = sd->sc_periph;
	const int state0 = p->periph_state | PSTATE_MEDIA_IN;
	const struct {
		uint8_t op, code, key, asc, ascq;
		int result, state, ctl;
		bool start_fails;
		int want;
		int holds;		// added to the error hold
		const char *msg;	// null: silence
		uint8_t sent;		// the command it sent (0: none)
	} rows[] = {
		{0x28, 0x70, 2, 0x04, 0x01, XS_R_HAVE_SENSE, 0, 0, false, ERESTART, 1,
			"sd0: waiting for pack to spin up...\n", 0},
		{0x28, 0x70, 2, 0x04, 0x02, XS_R_HAVE_SENSE, 0, 0, false, ERESTART, 0,
			"sd0: pack is stopped, restarting...\n", 0x1b},
		{0x28, 0x71, 2, 0x04, 0x02, XS_R_HAVE_SENSE, 0, 0, true, EIO, 0,
			"sd0: unable to restart pack\n", 0x1b},
		{0x28, 0x70, 2, 0x04, 0x03, XS_R_HAVE_SENSE, 0, 0, false, EIO, 0, "not ready", 0},
		{0x28, 0x70, 3, 0x31, 0x00, XS_R_HAVE_SENSE, 0, 0, false, EFTYPE, 0, nullptr, 0},
		{0x28, 0x70, 3, 0x31, 0x01, XS_R_HAVE_SENSE, 0, 0, false, EIO, 0, "medium error", 0},
		{0x28, 0x70, 3, 0x30, 0x00, XS_R_HAVE_SENSE, 0, 0, false, EIO, 0, "medium error", 0},
		{0x28, 0x72, 3, 0x31, 0x00, XS_R_HAVE_SENSE, 0, 0, false, EIO, 0, "Sense Error Code 0x72", 0},
		{0x28, 0x70, 3, 0x31, 0x00, XS_R_ERRREG, 0, 0, false, EIO, 0, "medium error", 0},
		{0x28, 0x70, 2, 0x04, 0x01, XS_R_HAVE_SENSE, PSTATE_ERROR_RECOVERY, 0, false, EIO, 0,
			"not ready", 0},
		{0x28, 0x70, 2, 0x04, 0x01, XS_R_HAVE_SENSE, -PSTATE_MEDIA_IN, 0, false, EIO, 0,
			"not ready", 0},
		{0x1e, 0x70, 5, 0x24, 0x00, XS_R_HAVE_SENSE, 0, 0, false, 0, 0, "sd0(umass0:0:0:0): no door lock\n", 0},
		{0x1e, 0x70, 5, 0x24, 0x00, XS_R_HAVE_SENSE, 0, XS_CTL_QUIET, false, 0, 0, nullptr, 0},
		{0x1e, 0x70, 5, 0x24, 0x01, XS_R_HAVE_SENSE, 0, 0, false, EINVAL, 0, "illegal request", 0},
		{0x1e, 0x70, 5, 0x25, 0x00, XS_R_HAVE_SENSE, 0, 0, false, EINVAL, 0, "illegal request", 0},
		{0x1b, 0x70, 5, 0x24, 0x00, XS_R_HAVE_SENSE, 0, 0, false, EINVAL, 0, "illegal request", 0},
	};
	int (*const saved)(struct scsipi_xfer *, int) = scsipi_print_sense;
	scsipi_print_sense = [](struct scsipi_xfer *, int) { return 0; };
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		// The transfer that failed holds the disk while its sense is read.
		p->periph_holds = 1;
		h->nops = 0;
		h->nsteps = h->next = 0;
		if (c.start_fails) {
			h->steps[0] = {XS_R_DRVFAIL, 0, 0, 0};
			h->nsteps = 1;
		}
		struct scsipi_xfer *xs = scsipi_get_xs(p, c.ctl);
		p->periph_state = c.state < 0 ? state0 & ~-c.state : state0 | c.state;
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdb[0] = c.op;
		xs->xs_result = c.result;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		xs->xs_sensebuf[0] = c.code;
		xs->xs_sensebuf[2] = c.key;
		xs->xs_sensebuf[7] = 10;
		xs->xs_sensebuf[12] = c.asc;
		xs->xs_sensebuf[13] = c.ascq;
		(void)console_take();
		KT_EXPECT_EQ(row | (uint32_t)scsipi_interpret_sense(xs), row | (uint32_t)c.want);
		const char *out = console_take();
		if (c.msg == nullptr ? *out != '\0' : strstr(out, c.msg) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, c.msg == nullptr ? "" : c.msg);
		}
		KT_EXPECT_EQ(row | (uint32_t)p->periph_holds, row | (uint32_t)(1 + c.holds));
		KT_EXPECT_EQ(row | (uint32_t)callout_pending(&p->periph_thaw_timer), row | (uint32_t)(c.holds != 0));
		KT_EXPECT_EQ(row | (uint32_t)(p->periph_state & PSTATE_ERROR_RECOVERY),
		    row | (uint32_t)((c.state > 0 ? c.state : 0) & PSTATE_ERROR_RECOVERY));
		if (c.sent != 0) {
			// START UNIT, ahead of the queue, with a minute to spin up.
			const struct want_cmd start = {{0x1b, 0, 0, 0, 1, 0}, 6, 0, 4, 60000, 0};
			expect_sent(h, 0, &start, 1, (u_long)(i + 1));
			KT_EXPECT_EQ(row | (uint32_t)(h->sent[0].ctl & XS_CTL_PRIO), row | (uint32_t)XS_CTL_PRIO);
		} else
			KT_EXPECT_EQ(row | (uint32_t)h->nops, row | 0u);
		if (c.op == 0x1e && c.want == 0)
			KT_EXPECT(xs->xs_ctl & XS_CTL_OK_ILLREQ);
		int s = splbio();
		callout_stop(&p->periph_thaw_timer);
		p->periph_holds = 0;
		p->periph_state = state0;
		scsipi_put_xs(xs);
		splx(s);
	}
	scsipi_print_sense = saved;
	h->nsteps = h->next = 0;
	p->periph_state = state0;
}

// The cache requests by the caching page's byte 2: read-cache-disable and
// write-cache-enable from the bits asked, the other bits kept, a select
// only on a change (saved when asked), and the bits read back.
KTEST(sd, cache_mode_bits_become_the_caching_page_and_back)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	struct target *t = &h->targets[0];
	t->nblocks = 4096;
	t->cache_page = true;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	const dev_t raw = makedev(24, RAW_PART);
	KT_ASSERT_EQ(sdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	const int R = 0x1, W = 0x2, SAVE = 0x10000;
	const struct {
		uint8_t byte2;
		int bits;
		uint8_t want;
		int selects;
		uint8_t byte1;
	} rows[] = {
		{0x00, R | W, 0x04, 1, 0x10},
		{0x04, R | W, 0x04, 0, 0},
		{0x04, 0, 0x01, 1, 0x10},
		{0x00, W, 0x05, 1, 0x10},
		{0x05, R, 0x00, 1, 0x10},
		{0x01, 0, 0x01, 0, 0},
		{0x05, R | W | SAVE, 0x04, 1, 0x11},
		{0x84, 0, 0x81, 1, 0x10},
		{0xfa, R | W, 0xfe, 1, 0x10},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		t->cache_byte2 = c.byte2;
		t->selects = 0;
		h->nops = 0;
		int bits = c.bits;
		KT_EXPECT_EQ(row | (uint32_t)sdioctl(raw, 0x80046475, &bits, FREAD | FWRITE, nullptr), row);
		KT_EXPECT_EQ(row | t->cache_byte2, row | c.want);
		KT_EXPECT_EQ(row | (uint32_t)t->selects, row | (uint32_t)c.selects);
		int sel = -1;
		for (int k = 0; k < h->nops; k++)
			if (h->sent[k].cdb[0] == 0x15)
				sel = k;
		if (c.selects != 0 && sel >= 0) {
			const struct want_cmd w = {{0x15, c.byte1, 0, 0, 24, 0}, 6, 24, 4, 6000, XS_CTL_OUT};
			expect_sent_at(h, sel, &w, 1, (u_long)(i + 1));
		} else
			KT_EXPECT_EQ(row | (uint32_t)sel, row | (uint32_t)(c.selects ? 0 : -1));
		// And read back: read cache on unless disabled, write cache when
		// enabled, savable, both changeable.
		int got = 0;
		KT_EXPECT_EQ(row | (uint32_t)sdioctl(raw, 0x40046474, &got, FREAD, nullptr), row);
		const int want_bits = ((c.want & 0x01) ? 0 : R) | ((c.want & 0x04) ? W : 0) | 0x100 |
		    0x200 | SAVE;
		KT_EXPECT_EQ(row | (uint32_t)got, row | (uint32_t)want_bits);
	}
	KT_EXPECT_EQ(sdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}
KTEST(sd, a_simplified_direct_access_device_takes_its_size_from_the_parameters_page)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 14, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = 8192;
	h->targets[0].rbc_blocks = 8000;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	(void)console_take();
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	const char *out = console_take();
	KT_EXPECT(strstr(out, "RBC size: mode sense=8000, get cap=8192\n") != nullptr);
	KT_EXPECT(strstr(out, "sd0: 4096 KB, 4 cyl, 64 head, 32 sec, 512 bytes/sect x 8192 "
	    "sectors\n") != nullptr);
	KT_EXPECT(strstr(out, "fabricating") == nullptr);
	extern struct cfdriver sd_cd;
	auto *sd = (struct sd_private *)device_lookup_private(&sd_cd, 0);
	KT_ASSERT(sd != nullptr);
	KT_EXPECT(prop_dictionary_get(device_properties(sd->sc_dev), "disk-info") == nullptr);
}

// A parameters page past 2^32 blocks is taken as it is, without the
// comparison with the capacity made for smaller ones.
KTEST(sd, a_simplified_direct_access_device_past_2_to_the_32_blocks_keeps_the_page_size)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 14, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = 8192;
	h->targets[0].rbc_blocks = 0x100000010ull;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	(void)console_take();
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	KT_EXPECT(strstr(console_take(), "RBC size") == nullptr);
	extern struct cfdriver sd_cd;
	auto *sd = (struct sd_private *)device_lookup_private(&sd_cd, 0);
	KT_ASSERT(sd != nullptr);
	KT_EXPECT_EQ(sd->params.disksize, 0x100000010ull);
	KT_EXPECT_EQ(sd->params.disksize512, 0x100000010ull);
	KT_EXPECT_EQ(sd->params.heads, 64u);
	KT_EXPECT_EQ(sd->params.sectors, 32u);
	KT_EXPECT_EQ(sd->params.cyls, 4u);
}

// The default label of a fabricated geometry, and SYNCHRONIZE CACHE by its
// time limit, sent only to drives of version 2 or later.
KTEST(sd, the_default_label_and_the_cache_flush_command)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = 4096;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	dev_t raw = makedev(24, RAW_PART);
	KT_ASSERT_EQ(sdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	static struct disklabel lab;
	memset(&lab, 0xee, sizeof(lab));
	KT_ASSERT_EQ(sdioctl(raw, DIOCGDEFAULTLABEL, &lab, FREAD, nullptr), 0);
	KT_EXPECT_EQ(lab.d_secsize, 512u);
	KT_EXPECT_EQ(lab.d_ntracks, 64u);
	KT_EXPECT_EQ(lab.d_nsectors, 32u);
	KT_EXPECT_EQ(lab.d_ncylinders, 2u);
	KT_EXPECT_EQ(lab.d_secpercyl, 2048u);
	KT_EXPECT_EQ(lab.d_type, 4);
	KT_EXPECT_EQ(lab.d_secperunit, 4096u);
	KT_EXPECT_EQ(lab.d_rpm, 3600);
	KT_EXPECT_EQ(lab.d_interleave, 1);
	KT_EXPECT_EQ(lab.d_flags, 0u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_size, 4096u);
	KT_EXPECT_EQ(lab.d_magic, 0x82564557u);
	KT_EXPECT_EQ(dkcksum(&lab), 0);

	const struct want_cmd flush = {{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 0, 4, 100000,
		XS_CTL_OK_ILLREQ};
	int force = 1;
	int from = h->nops;
	KT_EXPECT_EQ(sdioctl(raw, DIOCSYNCCACHE, &force, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(h->nops, from);
	KT_EXPECT_EQ(sdioctl(raw, DIOCSYNCCACHE, &force, FREAD | FWRITE, nullptr), 0);
	expect_sent(h, from, &flush, 1, DIOCSYNCCACHE);
	struct scsipi_periph *periph = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(periph != nullptr);
	const int ansi = periph->periph_ansi;
	const struct {
		int ansi;
		int sent;
	} versions[] = {{1, 0}, {2, 1}};
	for (auto &v : versions) {
		periph->periph_ansi = v.ansi;
		from = h->nops;
		KT_EXPECT_EQ(sdioctl(raw, DIOCSYNCCACHE, &force, FREAD | FWRITE, nullptr), 0);
		KT_EXPECT_EQ((uint32_t)v.ansi << 8 | (uint32_t)(h->nops - from),
		    (uint32_t)v.ansi << 8 | (uint32_t)v.sent);
	}
	periph->periph_ansi = ansi;
	KT_EXPECT_EQ(sdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

// The strong generator's one value here, and what the entropy sources
// were fed, each with whether its source had been attached by then.
namespace {
constexpr uint32_t kStrongValue = 0x5eedc0de;
struct rnd_feed {
	const krndsource_t *rs;
	uint32_t v;
	bool attached;
};
struct rnd_feed rnd_fed[64];
int rnd_nfed;
const krndsource_t *rnd_last_attached;
}  // namespace

uint32_t
cprng_strong32(void)
{
	return kStrongValue;
}

void
rnd_attach_source(krndsource_t *rs, const char *, uint32_t, uint32_t)
{
	rnd_last_attached = rs;
}

void
_rnd_add_uint32(krndsource_t *rs, uint32_t v)
{
	if (rnd_nfed < 64)
		rnd_fed[rnd_nfed++] = {rs, v, rs == rnd_last_attached};
}

KTEST(sd, attach_feeds_its_strong_random_value_to_its_attached_entropy_source)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = 8192;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	rnd_nfed = 0;
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	extern struct cfdriver sd_cd;
	auto *sd = (struct sd_private *)device_lookup_private(&sd_cd, 0);
	KT_ASSERT(sd != nullptr);
	KT_EXPECT_EQ(sd->seed, kStrongValue);
	int fed = 0;
	for (int i = 0; i < rnd_nfed; i++)
		fed += rnd_fed[i].rs == &sd->rnd_source && rnd_fed[i].v == kStrongValue &&
		    rnd_fed[i].attached;
	KT_EXPECT_EQ(fed, 1);
}

// ---- ATAPI short sense ----

KTEST(atapi, short_sense_from_the_error_register_becomes_errno_retry_or_success)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	const int RM = PSTATE_REMOVABLE | PSTATE_MEDIA_IN;
	const struct {
		uint8_t reg;
		int ctl, state, tries, want, want_state;
		const char *msg;
	} cases[] = {
		{0x24, 0, RM, 0, EIO, PSTATE_REMOVABLE, "not ready\n"},
		{0x24, XS_CTL_OK_NOTREADY, RM, 0, 0, PSTATE_REMOVABLE, nullptr},
		{0x01, 0, 0, 0, EIO, 0, "ATA illegal length indication\n"},
		{0x03, 0, 0, 0, ENOSPC, 0, "ATA volume overflow\n"},
		{0x07, 0, 0, 1, ERESTART, 0, "ATA command aborted\n"},
		{0x07, 0, 0, 0, EIO, 0, "ATA command aborted\n"},
		{0x00, 0, 0, 0, 0, 0, nullptr},
		{0x50, XS_CTL_QUIET, 0, 0, EIO, 0, nullptr},
		{0x50, 0, 0, 0, EINVAL, 0, "illegal request\n"},
		{0x60, 0, 0, 0, ERESTART, 0, nullptr},
		{0x70, 0, 0, 0, EROFS, 0, "readonly device\n"},
		{0x80, 0, 0, 0, EIO, 0, "unknown error code 128\n"},
	};
	for (const auto &c : cases) {
		struct scsipi_xfer *xs = scsipi_get_xs(p, c.ctl);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_result = XS_R_ERRREG;
		xs->xs_sensebuf[0] = c.reg;
		xs->xs_tries_left = c.tries;
		p->periph_state = c.state;
		(void)console_take();
		KT_EXPECT_EQ(atapi_interpret_sense(xs), c.want);
		KT_EXPECT_EQ(p->periph_state, c.want_state);
		const char *out = console_take();
		if (c.msg == nullptr)
			KT_EXPECT_STREQ(out, "");
		else
			KT_EXPECT(strstr(out, c.msg) != nullptr);
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
}

// ---- the CD driver ----


// The rest of the error register's keys, the leftover of a transfer that
// moved after all, and a full sense record given to the generic rules.
KTEST(atapi, error_register_keys_leftovers_and_full_sense)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 4);
	const int RM = PSTATE_REMOVABLE | PSTATE_MEDIA_IN, R = PSTATE_REMOVABLE;
	const struct {
		uint8_t reg, reg1;
		int result, ctl, state, tries, leftover;
		int want, want_state, want_tries, want_leftover;
		const char *msg;
	} rows[] = {
		{0x10, 0, XS_R_ERRREG, 0, 0, 0, 512, 0, 0, 0, 0, "soft error (corrected)\n"},
		{0x10, 0, XS_R_ERRREG, 0, 0, 0, 100, 0, 0, 0, 100, "soft error (corrected)\n"},
		{0x00, 0, XS_R_ERRREG, 0, 0, 0, 512, 0, 0, 0, 0, nullptr},
		{0x00, 0, XS_R_ERRREG, 0, 0, 0, 511, 0, 0, 0, 511, nullptr},
		{0x30, 0, XS_R_ERRREG, 0, 0, 0, 0, EIO, 0, 0, 0, "medium error\n"},
		{0x40, 0, XS_R_ERRREG, 0, 0, 0, 0, EIO, 0, 0, 0, "non-media hardware failure\n"},
		{0x20, 0, XS_R_ERRREG, XS_CTL_QUIET, RM, 0, 0, EIO, R, 0, 0, nullptr},
		{0x20, 0, XS_R_ERRREG, 0, PSTATE_MEDIA_IN, 0, 0, EIO, PSTATE_MEDIA_IN, 0, 0, "not ready\n"},
		{0x50, 0, XS_R_ERRREG, XS_CTL_OK_ILLREQ, 0, 0, 0, 0, 0, 0, 0, nullptr},
		{0x60, 0, XS_R_ERRREG, 0, RM, 0, 0, EIO, R, 0, 0, "unit attention\n"},
		{0x60, 0, XS_R_ERRREG, XS_CTL_OK_MEDIACHG, RM, 0, 0, ERESTART, R, 0, 0, nullptr},
		{0x60, 0, XS_R_ERRREG, XS_CTL_QUIET, RM, 0, 0, EIO, R, 0, 0, nullptr},
		{0xb0, 0, XS_R_ERRREG, 0, 0, 1, 0, ERESTART, 0, 0, 0, "command aborted\n"},
		{0xb0, 0, XS_R_ERRREG, 0, 0, 2, 0, ERESTART, 0, 1, 0, "command aborted\n"},
		{0xb0, 0, XS_R_ERRREG, 0, 0, 0, 0, EIO, 0, 0, 0, "command aborted\n"},
		{0x90, 0, XS_R_ERRREG, 0, 0, 0, 0, EIO, 0, 0, 0, "unknown error code 144\n"},
		{0xf0, 0, XS_R_ERRREG, 0, 0, 0, 0, EIO, 0, 0, 0, "unknown error code 240\n"},
		{0x80, 1, XS_R_ERRREG, 0, 0, 0, 0, EIO, 0, 0, 0, "unknown error code 384\n"},
		// A full record: the fixed format's key 3.
		{0x70, 0, XS_R_HAVE_SENSE, XS_CTL_QUIET, 0, 0, 0, EIO, 0, 0, 0, nullptr},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		struct scsipi_xfer *xs = scsipi_get_xs(p, c.ctl);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_result = c.result;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		xs->xs_sensebuf[0] = c.reg;
		xs->xs_sensebuf[1] = c.reg1;
		if (c.result == XS_R_HAVE_SENSE) {
			xs->xs_sensebuf[2] = 3;
			xs->xs_sensebuf[7] = 10;
		}
		xs->xs_tries_left = c.tries;
		xs->xs_buflen = 512;
		xs->xs_leftover = c.leftover;
		p->periph_state = c.state;
		(void)console_take();
		KT_EXPECT_EQ(row | (uint32_t)atapi_interpret_sense(xs), row | (uint32_t)c.want);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_state, row | (uint32_t)c.want_state);
		KT_EXPECT_EQ(row | (uint32_t)xs->xs_tries_left, row | (uint32_t)c.want_tries);
		KT_EXPECT_EQ(row | (uint32_t)xs->xs_leftover, row | (uint32_t)c.want_leftover);
		const char *out = console_take();
		if (c.msg == nullptr ? *out != '\0' : strstr(out, c.msg) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, c.msg == nullptr ? "" : c.msg);
		}
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
	p->periph_state = 0;
}
KTEST(cd, label_sectors_smaller_than_the_blocks_are_read_through_a_bounce)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 5, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].nblocks = 1000;
	h->targets[0].blksize = 2048;
	KT_ASSERT_EQ(config_cfattach_attach("cd", &cd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	extern struct cfdriver cd_cd;
	auto *cd = (struct cd_private *)device_lookup_private(&cd_cd, 0);
	KT_ASSERT(cd != nullptr);
	dev_t raw = makedev(26, RAW_PART);
	KT_ASSERT_EQ(cdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	KT_EXPECT_EQ(cd->params.blksize, 2048);
	KT_EXPECT_EQ(cd->params.disksize, 999);
	auto info = (prop_dictionary_t)prop_dictionary_get(device_properties(cd->sc_dev), "disk-info");
	KT_ASSERT(info != nullptr);
	uint64_t spu = 0;
	KT_EXPECT(prop_dictionary_get_uint64((prop_dictionary_t)prop_dictionary_get(info, "geometry"),
	    "sectors-per-unit", &spu));
	KT_EXPECT_EQ(spu, 999u);
	// A label of 512-byte sectors on the 2048-byte medium.
	cd->sc_dk.dk_label->d_secsize = 512;
	static uint8_t buf[100 * 1024];
	int resid = -1;

	// Sector 3: device block 0, its bytes 1536-2047.
	nreads = 0;
	KT_EXPECT_EQ(tdisk_rw(cdstrategy, raw, 3, buf, 512, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_ASSERT_EQ(nreads, 1);
	KT_EXPECT_EQ(reads[0].lba, 0);
	KT_EXPECT_EQ(reads[0].n, 1);
	KT_EXPECT_EQ(buf[0], 3);	// block 0, third 512-byte quarter
	KT_EXPECT_EQ(buf[511], 3);

	// 100 KiB from sector 1: two pieces, the first of 64 KiB of blocks.
	nreads = 0;
	KT_EXPECT_EQ(tdisk_rw(cdstrategy, raw, 1, buf, 100 * 1024, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_ASSERT_EQ(nreads, 2);
	KT_EXPECT_EQ(reads[0].lba, 0);
	KT_EXPECT_EQ(reads[0].n, 32);
	KT_EXPECT_EQ(reads[1].lba, 32);
	KT_EXPECT_EQ(reads[1].n, 19);
	bool same = true;
	for (int i = 0; i < 100 * 1024; i++) {
		int sector = 1 + i / 512;
		same = same && buf[i] == (uint8_t)((sector / 4) * 3 + sector % 4);
	}
	KT_EXPECT(same);

	// Any misaligned write is refused.
	KT_EXPECT_EQ(tdisk_rw(cdstrategy, raw, 3, buf, 512, false, &resid), EACCES);

	// A bounce whose memory cannot be had without waiting fails the read
	// with ENOMEM before anything is sent, and keeps none of it; each
	// no-wait request of the read fails in turn (one it can do without
	// leaves the read whole), then the read works.
	u_int refused = 0;
	for (u_int n = 1;; n++) {
		nreads = 0;
		memset(buf, 0, 512);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		const int error = tdisk_rw(cdstrategy, raw, 3, buf, 512, true, &resid);
		const u_int failed = ktest_allocfail_off();
		if (error == 0) {
			KT_EXPECT_EQ(nreads, 1);
			KT_EXPECT_EQ(buf[0], 3);
		} else {
			KT_EXPECT_EQ(error, ENOMEM);
			KT_EXPECT_EQ(nreads, 0);
			KT_EXPECT_EQ(buf[0], 0);
			refused++;
		}
		if (failed == 0)
			break;
		KT_EXPECT_MEM_OUT(before);
		KT_EXPECT_EQ(ktest_mem_out().arena, before.arena);	// the 64 KiB area
	}
	KT_EXPECT_EQ(refused, 3u);	// the bounce's state, its area and its piece's buffer

	// Table-of-contents entries: 8 to 800 bytes; block addresses come back
	// with address type 1 in host order.
	static uint8_t ents[16];
	struct cd_toc_entries_req te = {1, 1, 7, (uint32_t)(uintptr_t)ents};
	KT_EXPECT_EQ(cdioctl(raw, CD_READ_TOC_ENTRIES, &te, FREAD | FKIOCTL, nullptr), EINVAL);
	te.data_len = 801;
	KT_EXPECT_EQ(cdioctl(raw, CD_READ_TOC_ENTRIES, &te, FREAD | FKIOCTL, nullptr), EINVAL);
	te.data_len = 16;
	if ((uintptr_t)ents <= 0xffffffffu) {
		KT_EXPECT_EQ(cdioctl(raw, CD_READ_TOC_ENTRIES, &te, FREAD | FKIOCTL, nullptr), 0);
		KT_EXPECT_EQ(ents[1] >> 4, 1);
		KT_EXPECT_EQ(ents[2], 1);
		KT_EXPECT_EQ(ents[9] >> 4, 1);
		KT_EXPECT_EQ(ents[10], 0xaa);
		uint32_t leadout;
		memcpy(&leadout, ents + 12, 4);
		KT_EXPECT_EQ(leadout, 1000);
	}
	// Requests that change the medium need a writer.
	uint8_t lu[2] = {0, 0};
	KT_EXPECT_EQ(cdioctl(raw, CD_LOAD_UNLOAD, lu, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(cdioctl(raw, CD_RESET, nullptr, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(cdioctl(raw, SCSI_RESET_UNIT, nullptr, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

KTEST(cd, the_start_routine_yields_to_a_waiting_thread_and_fails_what_a_lost_medium_left)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 5, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].nblocks = 1000;
	h->targets[0].blksize = 2048;
	KT_ASSERT_EQ(config_cfattach_attach("cd", &cd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	extern struct cfdriver cd_cd;
	auto *cd = (struct cd_private *)device_lookup_private(&cd_cd, 0);
	KT_ASSERT(cd != nullptr);
	dev_t raw = makedev(26, RAW_PART);
	KT_ASSERT_EQ(cdopen(raw, FREAD, S_IFCHR, nullptr), 0);
	struct scsipi_periph *periph = cd->sc_periph;
	static uint8_t data[2048];
	auto queued = [&]() {
		struct buf *bp = getiobuf(nullptr, true);
		bp->b_dev = raw;
		bp->b_flags = B_READ;
		bp->b_blkno = bp->b_rawblkno = 5;
		bp->b_bcount = bp->b_bufsize = 2048;
		bp->b_data = data;
		int s = splbio();
		bufq_put(cd->buf_queue, bp);
		splx(s);
		return bp;
	};
	auto start = [&]() {
		int s = splbio();
		periph->periph_drvsw->psw_start(periph);
		splx(s);
	};
	// A thread waiting for a transfer record is woken; the queue waits.
	struct buf *bp = queued();
	periph->periph_state |= PSTATE_WAIT_XS;
	h->nops = 0;
	start();
	KT_EXPECT_EQ(periph->periph_state & PSTATE_WAIT_XS, 0);
	KT_EXPECT_EQ(h->nops, 0);
	KT_EXPECT(bufq_peek(cd->buf_queue) == bp);
	start();
	KT_EXPECT_EQ(biowait(bp), 0);
	KT_EXPECT_EQ(h->nops, 1);
	KT_EXPECT_EQ(h->ops[0], 0x08);
	putiobuf(bp);
	// The medium went while a request was queued: it fails unsent.
	bp = queued();
	periph->periph_state &= ~PSTATE_MEDIA_IN;
	h->nops = 0;
	start();
	KT_EXPECT_EQ(biowait(bp), EIO);
	KT_EXPECT_EQ(bp->b_resid, 2048);
	KT_EXPECT_EQ(h->nops, 0);
	putiobuf(bp);
	KT_EXPECT_EQ(cdclose(raw, FREAD, S_IFCHR, nullptr), 0);
}

KTEST(cd, a_drive_of_other_blocks_is_switched_to_2048_bytes_at_open)
{
	static const struct {
		int blkdesc;
		const char *msg;	// printed at open, or nullptr
		uint32_t blksize;	// the drive's after the open
	} cases[] = {
		{3, nullptr, 2048},
		{1, "cd_setblksize: trying to change bsize, but no blk_desc\n", 512},
		{2, "cd_setblksize: trying to change bsize, but blk_desc is correct\n", 512},
	};
	struct tha *h = tha_setup(4, 1);
	h->c.chn_own_id = 3;
	for (int i = 0; i < 3; i++) {
		struct target *t = &h->targets[i];
		set_inq(t, 5, 3, 0, 0, "ZRVX");
		t->inq[1] = 0x80;
		t->nblocks = 4000;
		t->blksize = 512;
		t->blkdesc = cases[i].blkdesc;
	}
	KT_ASSERT_EQ(config_cfattach_attach("cd", &cd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	extern struct cfdriver cd_cd;
	for (int i = 0; i < 3; i++) {
		auto *cd = (struct cd_private *)device_lookup_private(&cd_cd, i);
		KT_ASSERT(cd != nullptr);
		struct target *t = &h->targets[cd->sc_periph->periph_tgt];
		int k = cd->sc_periph->periph_tgt;
		dev_t raw = makedev(26, i * 8 + RAW_PART);
		(void)console_take();
		KT_ASSERT_EQ(cdopen(raw, FREAD, S_IFCHR, nullptr), 0);
		const char *out = console_take();
		if (cases[k].msg != nullptr)
			KT_EXPECT(strstr(out, cases[k].msg) != nullptr);
		KT_EXPECT_EQ(t->blksize, cases[k].blksize);
		KT_EXPECT_EQ(t->selects, k == 0 ? 1 : 0);
		KT_EXPECT_EQ(cd->params.blksize, cases[k].blksize);
		KT_EXPECT_EQ(cd->params.disksize512, (uint32_t)(3999ull * cases[k].blksize / 512));
		KT_EXPECT_EQ(cdclose(raw, FREAD, S_IFCHR, nullptr), 0);
	}
}

KTEST(cd, audio_disc_track_mmc_and_dvd_requests)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 5, 3, 0, 0, "ZRVX");
	struct target *t = &h->targets[0];
	t->inq[1] = 0x80;
	t->nblocks = 1000;
	t->blksize = 2048;
	t->profile = 0x09;	// CD-R
	KT_ASSERT_EQ(config_cfattach_attach("cd", &cd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	dev_t raw = makedev(26, RAW_PART);
	KT_ASSERT_EQ(cdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);

	struct cd_vol vol = {{10, 20, 30, 40}}, got = {};
	struct cd_play_blocks pb = {16, 32};
	const int rw = FREAD | FWRITE | FKIOCTL;
	const struct {
		u_long cmd;
		void *arg;
		int flag;
		int want;
		uint8_t op;	// the last command sent
	} cases[] = {
		{CD_PAUSE, nullptr, FREAD, 0, 0x4b},
		{CD_RESUME, nullptr, FREAD, 0, 0x4b},
		{CD_SET_MONO, nullptr, FREAD, 0, 0x15},
		{CD_SET_VOLUME, &vol, FREAD, 0, 0x15},
		{CD_GET_VOLUME, &got, FREAD, 0, 0x1a},
		{CD_PLAY_BLOCKS, &pb, FREAD, 0, 0x45},
		{CD_SET_DEBUG, nullptr, FREAD, 0, 0x45},
		{DIOCSYNCCACHE, nullptr, rw, 0, 0x35},
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(cdioctl(raw, c.cmd, c.arg, c.flag, nullptr), c.want);
		KT_EXPECT_EQ(h->ops[h->nops - 1], c.op);
	}
	KT_EXPECT_EQ(t->audio[9], 10);
	KT_EXPECT_EQ(t->audio[11], 20);
	KT_EXPECT_EQ(t->audio[8], 1);	// volume setting routes port 0 left, 1 right
	KT_EXPECT_EQ(t->audio[10], 2);
	KT_EXPECT_EQ(got.vol[2], 30);
	KT_EXPECT_EQ(t->audio[2] & 0x06, 0x04);	// immediate, no stop on crossing

	// The last session's start: the argument must be 0; one session is 0.
	int ms = 1;
	KT_EXPECT_EQ(cdioctl(raw, CD_READ_MSADDR, &ms, FREAD, nullptr), EINVAL);
	ms = 0;
	KT_EXPECT_EQ(cdioctl(raw, CD_READ_MSADDR, &ms, FREAD, nullptr), 0);
	KT_EXPECT_EQ(ms, 0);
	t->msaddr = 12345;
	KT_EXPECT_EQ(cdioctl(raw, CD_READ_MSADDR, &ms, FREAD, nullptr), 0);
	KT_EXPECT_EQ(ms, 12345);
	t->msaddr = 0;

	struct mmc_discinfo di;
	KT_ASSERT_EQ(cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr), 0);
	KT_EXPECT_EQ(di.mmc_profile, 0x09);
	KT_EXPECT_EQ(di.mmc_class, 2);
	KT_EXPECT_EQ(di.mmc_cur, 0x3u | 0x400u);
	KT_EXPECT_EQ(di.link_block_penalty, 7);
	KT_EXPECT_EQ(di.disc_state, 1);
	KT_EXPECT_EQ(di.disc_flags, 0x8u);
	KT_EXPECT_EQ(di.num_tracks, 2);
	KT_EXPECT_EQ(di.last_possible_lba, 199u);	// the last track starts at 200, size 0

	struct mmc_trackinfo ti;
	memset(&ti, 0, sizeof(ti));
	ti.tracknr = 2;
	KT_ASSERT_EQ(cdioctl(raw, MMC_GET_TRACKINFO, &ti, FREAD, nullptr), 0);
	KT_EXPECT_EQ(ti.track_start, 200u);
	KT_EXPECT_EQ(ti.next_writable, 250u);
	KT_EXPECT_EQ(ti.packet_size, 16u);
	KT_EXPECT_EQ(ti.flags, 0x10 | 0x40 | 0x100);
	KT_EXPECT_EQ(ti.data_mode, 1);

	// Reserving by address: a CD-R's extent loses its 152 run-in blocks.
	struct mmc_op op;
	memset(&op, 0, sizeof(op));
	op.operation = 6;
	op.mmc_profile = 0x09;
	op.extent = 152;
	KT_EXPECT_EQ(cdioctl(raw, MMC_OPERATION, &op, rw, nullptr), EINVAL);
	op.extent = 200;
	KT_EXPECT_EQ(cdioctl(raw, MMC_OPERATION, &op, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(cdioctl(raw, MMC_OPERATION, &op, rw, nullptr), 0);
	KT_EXPECT_EQ(op.extent, 48u);
	KT_EXPECT_EQ(t->reserved, 48u);
	op.operation = 10;
	KT_EXPECT_EQ(cdioctl(raw, MMC_OPERATION, &op, rw, nullptr), EINVAL);

	// Write parameters matter to CDs only.
	struct mmc_writeparams wp;
	memset(&wp, 0, sizeof(wp));
	wp.mmc_class = 3;
	int before = h->nops;
	KT_EXPECT_EQ(cdioctl(raw, MMC_SETUP_WRITEPARAMS, &wp, rw, nullptr), 0);
	KT_EXPECT_EQ(h->nops, before);

	static struct dvd_struct ds;
	memset(&ds, 0, sizeof(ds));
	KT_ASSERT_EQ(cdioctl(raw, DVD_READ_STRUCTURE, &ds, FREAD, nullptr), 0);
	KT_EXPECT_EQ(ds.u.layer[0].book, 0x01);
	KT_EXPECT_EQ(ds.u.layer[0].start_sector, 0x30000u);
	KT_EXPECT_EQ(ds.u.layer[0].end_sector, 0x26053fu);
	KT_EXPECT_EQ(ds.u.layer[0].bca, 1);
	ds.type = 5;
	KT_EXPECT_EQ(cdioctl(raw, DVD_READ_STRUCTURE, &ds, FREAD, nullptr), EINVAL);

	static uint8_t sub[48];
	struct cd_sub_channel_req sc = {2, 1, 0, 0, 3, (uint32_t)(uintptr_t)sub};
	KT_EXPECT_EQ(cdioctl(raw, CD_READ_SUBCHANNEL, &sc, FREAD | FKIOCTL, nullptr), EINVAL);
	if ((uintptr_t)sub <= 0xffffffffu) {
		sc.data_len = 48;
		KT_EXPECT_EQ(cdioctl(raw, CD_READ_SUBCHANNEL, &sc, FREAD | FKIOCTL, nullptr), 0);
		KT_EXPECT_EQ(sub[1], 0x11);
		KT_EXPECT_EQ(sub[5], 0x14);
	}
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}



// The CD drive's own sense rule: becoming ready holds the drive and tries
// again; anything else is the generic rules'. And ejecting: refused while
// another partition is open unless forced, else unlocked and stopped.
KTEST(cd, becoming_ready_holds_the_drive_and_eject_unlocks_then_stops)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 5, 3, 0, 0, "ZRVX");
	struct target *t = &h->targets[0];
	t->inq[1] = 0x80;
	t->nblocks = 1000;
	t->blksize = 2048;
	KT_ASSERT_EQ(config_cfattach_attach("cd", &cd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	extern struct cfdriver cd_cd;
	auto *cd = (struct cd_private *)device_lookup_private(&cd_cd, 0);
	KT_ASSERT(cd != nullptr);
	struct scsipi_periph *p = cd->sc_periph;
	const dev_t raw = makedev(26, RAW_PART);
	KT_ASSERT_EQ(cdopen(raw, FREAD, S_IFCHR, nullptr), 0);
	const int state0 = p->periph_state;
	const struct {
		uint8_t code, key, asc, ascq;
		int result;
		int want;
		bool held;
	} rows[] = {
		{0x70, 2, 0x04, 0x01, XS_R_HAVE_SENSE, ERESTART, true},
		{0x71, 2, 0x04, 0x07, XS_R_HAVE_SENSE, ERESTART, true},
		{0x70, 2, 0x04, 0x08, XS_R_HAVE_SENSE, ERESTART, true},
		{0x70, 2, 0x04, 0x02, XS_R_HAVE_SENSE, EIO, false},
		{0x70, 2, 0x04, 0x06, XS_R_HAVE_SENSE, EIO, false},
		{0x70, 2, 0x04, 0x09, XS_R_HAVE_SENSE, EIO, false},
		{0x70, 2, 0x05, 0x01, XS_R_HAVE_SENSE, EIO, false},
		{0x70, 3, 0x04, 0x01, XS_R_HAVE_SENSE, EIO, false},
		{0x72, 2, 0x04, 0x01, XS_R_HAVE_SENSE, EIO, false},
		{0x70, 2, 0x04, 0x01, XS_R_ERRREG, EIO, false},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		struct scsipi_xfer *xs = scsipi_get_xs(p, XS_CTL_QUIET);
		p->periph_state = state0 | PSTATE_MEDIA_IN;
		p->periph_holds = 1;
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdb[0] = 0x28;
		xs->xs_result = c.result;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		xs->xs_sensebuf[0] = c.code;
		xs->xs_sensebuf[2] = c.key;
		xs->xs_sensebuf[7] = 10;
		xs->xs_sensebuf[12] = c.asc;
		xs->xs_sensebuf[13] = c.ascq;
		KT_EXPECT_EQ(row | (uint32_t)scsipi_interpret_sense(xs), row | (uint32_t)c.want);
		KT_EXPECT_EQ(row | (uint32_t)p->periph_holds, row | (uint32_t)(1 + c.held));
		KT_EXPECT_EQ(row | (uint32_t)callout_pending(&p->periph_thaw_timer), row | (uint32_t)c.held);
		int s = splbio();
		callout_stop(&p->periph_thaw_timer);
		p->periph_holds = 0;
		p->periph_state = state0;
		scsipi_put_xs(xs);
		splx(s);
	}

	// Eject: partition a open as well makes an unforced eject busy.
	const dev_t part_a = makedev(26, 0);
	KT_ASSERT_EQ(cdopen(part_a, FREAD, S_IFCHR, nullptr), 0);
	int zero = 0, one = 1;
	int from = h->nops;
	KT_EXPECT_EQ(cdioctl(raw, DIOCEJECTMEDIA, &zero, FREAD, nullptr), EBUSY);
	KT_EXPECT_EQ(h->nops, from);
	KT_EXPECT_EQ(cdclose(part_a, FREAD, S_IFCHR, nullptr), 0);
	p->periph_state |= PSTATE_MEDIA_IN;
	from = h->nops;
	KT_EXPECT_EQ(cdioctl(raw, DIOCEJECTMEDIA, &zero, FREAD, nullptr), 0);
	const struct want_cmd eject[] = {
		{{0x1e, 0, 0, 0, 0, 0}, 6, 0, 4, 5000, XS_CTL_OK_NOTREADY},
		{{0x1b, 0, 0, 0, 2, 0}, 6, 0, 4, 10000, 0},
	};
	expect_sent(h, from, eject, 2, DIOCEJECTMEDIA);
	p->periph_state |= PSTATE_MEDIA_IN;
	KT_ASSERT_EQ(cdopen(part_a, FREAD, S_IFCHR, nullptr), 0);
	from = h->nops;
	KT_EXPECT_EQ(cdioctl(raw, DIOCEJECTMEDIA, &one, FREAD, nullptr), 0);
	expect_sent(h, from, eject, 2, DIOCEJECTMEDIA);
	KT_EXPECT_EQ(cdclose(part_a, FREAD, S_IFCHR, nullptr), 0);
	// A label is set only by a writer.
	struct disklabel lab;
	memset(&lab, 0, sizeof(lab));
	p->periph_state |= PSTATE_MEDIA_IN;
	KT_EXPECT_EQ(cdioctl(raw, DIOCSDINFO, &lab, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(cdclose(raw, FREAD, S_IFCHR, nullptr), 0);
}

// The first open by what the drive answers: a unit becoming ready is
// started, no medium or a refused lock fails a partition's open but not
// the raw device's, and every failed open gives back its reference, its
// lock and its in-use state.
KTEST(cd, the_first_open_starts_a_stopped_unit_and_a_failed_one_undoes_itself)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 5, 3, 0, 0, "ZRVX");
	struct target *t = &h->targets[0];
	t->inq[1] = 0x80;
	t->nblocks = 1000;
	t->blksize = 2048;
	KT_ASSERT_EQ(config_cfattach_attach("cd", &cd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	struct scsipi_periph *p = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(p != nullptr);
	const int refs = h->a.hba_refs;
	const dev_t raw = makedev(26, RAW_PART), part_a = makedev(26, 0);
	const struct step CHK_NR = {XS_R_TARGET_BUSY, SCSI_CHECK, 2, 0x04};
	const struct step CHK_NM = {XS_R_TARGET_BUSY, SCSI_CHECK, 2, 0x3a};
	const struct step CHK_IR = {XS_R_TARGET_BUSY, SCSI_CHECK, 5, 0x20};
	const struct step CHK_WP = {XS_R_TARGET_BUSY, SCSI_CHECK, 7, 0x27};
	const struct step OK = {XS_R_OK, 0, 0, 0};
	const struct {
		bool raw;
		struct step steps[2];	// TEST UNIT READY's and the next command's
		int nsteps;
		int want;
		bool started;		// START UNIT sent
	} rows[] = {
		{false, {CHK_NR, OK}, 2, 0, true},
		{false, {CHK_NR, CHK_NR}, 2, EIO, true},
		{true, {CHK_NR, CHK_NR}, 2, 0, true},
		{false, {CHK_NR, CHK_IR}, 2, EIO, true},
		{false, {CHK_NR, CHK_WP}, 2, EROFS, true},
		{false, {CHK_NM}, 1, ENODEV, false},
		{true, {CHK_NM}, 1, 0, false},
		// A lock refused (not as unsupported): the partition fails.
		{false, {OK, CHK_NR}, 2, EIO, false},
		{true, {OK, CHK_NR}, 2, 0, false},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		p->periph_state &= ~(PSTATE_IN_USE | PSTATE_MEDIA_IN);
		for (int k = 0; k < c.nsteps; k++)
			h->steps[k] = c.steps[k];
		h->nsteps = c.nsteps;
		h->next = h->nops = 0;
		const dev_t dev = c.raw ? raw : part_a;
		KT_EXPECT_EQ(row | (uint32_t)cdopen(dev, FREAD, S_IFCHR, nullptr), row | (uint32_t)c.want);
		bool started = false;
		int first_start = -1;
		for (int k = 0; k < h->nops; k++)
			if (h->sent[k].cdb[0] == 0x1b && h->sent[k].cdb[4] == 1) {
				started = true;
				if (first_start < 0)
					first_start = k;
			}
		KT_EXPECT_EQ(row | (uint32_t)started, row | (uint32_t)c.started);
		if (first_start >= 0) {
			// Quiet for the raw device.
			const struct want_cmd start = {{0x1b, 0, 0, 0, 1, 0}, 6, 0, 4, 60000,
				c.raw ? XS_CTL_QUIET : 0};
			expect_sent_at(h, first_start, &start, 1, (u_long)(i + 1));
		}
		if (c.want == 0) {
			KT_EXPECT_EQ(row | (uint32_t)cdclose(dev, FREAD, S_IFCHR, nullptr), row);
		} else {
			// Undone: no reference, not in use, and unlocked if it was locked.
			KT_EXPECT_EQ(row | (uint32_t)(p->periph_state & PSTATE_IN_USE), row);
		}
		KT_EXPECT_EQ(row | (uint32_t)h->a.hba_refs, row | (uint32_t)refs);
		h->nsteps = h->next = 0;
	}
	// After all that the drive opens and reads its capacity.
	p->periph_state &= ~(PSTATE_IN_USE | PSTATE_MEDIA_IN);
	KT_EXPECT_EQ(cdopen(part_a, FREAD, S_IFCHR, nullptr), 0);
	KT_EXPECT(p->periph_state & PSTATE_MEDIA_IN);
	KT_EXPECT_EQ(h->a.hba_refs, refs + 1);
	KT_EXPECT_EQ(cdclose(part_a, FREAD, S_IFCHR, nullptr), 0);
	KT_EXPECT_EQ(h->a.hba_refs, refs);
}
KTEST(cd, every_request_sends_its_commands_with_their_lengths_tries_and_time_limits)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 5, 3, 0, 0, "ZRVX");
	struct target *t = &h->targets[0];
	t->inq[1] = 0x80;
	t->nblocks = 1000;
	t->blksize = 2048;
	t->profile = 0x09;
	t->first_lba = 0x00010203;
	KT_ASSERT_EQ(config_cfattach_attach("cd", &cd_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	dev_t raw = makedev(26, RAW_PART);
	KT_ASSERT_EQ(cdopen(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);

	const int rw = FREAD | FWRITE | FKIOCTL;
	const int IN = XS_CTL_IN, OUT = XS_CTL_OUT, Q = XS_CTL_QUIET;
	const struct want_cmd sense = {{0x1a, 0x08, 0x0e, 0, 20, 0}, 6, 20, 4, 20000, IN};
	const struct want_cmd select = {{0x15, 0x10, 0, 0, 20, 0}, 6, 20, 4, 20000, OUT};
	struct cd_play_msf msf = {1, 2, 3, 4, 5, 6};
	struct cd_play_blocks pb = {0x01020304, 0x0506};
	struct cd_play_track pt = {1, 0, 1, 0};
	uint8_t hdr[4];
	uint8_t lu[2] = {0x03, 0x05};
	static uint8_t sub[48];
	struct cd_sub_channel_req sc = {2, 1, 3, 0, 16, (uint32_t)(uintptr_t)sub};
	int ms = 0;
	struct mmc_op close_track = {}, close_session = {}, finalise = {}, reserve = {}, repair = {};
	close_track.operation = 2;
	close_track.mmc_profile = 0x09;
	close_track.tracknr = 0x0102;
	close_session.operation = 3;
	close_session.mmc_profile = 0x11;
	close_session.sessionnr = 0x0304;
	finalise.operation = 4;
	finalise.mmc_profile = 0x1b;
	finalise.sessionnr = 7;
	reserve.operation = 5;
	reserve.mmc_profile = 0x09;
	reserve.extent = 0x01020304;
	repair.operation = 8;
	repair.mmc_profile = 0x09;
	repair.tracknr = 0x0506;
	static struct dvd_struct ds;
	memset(&ds, 0, sizeof(ds));
	ds.layer_num = 1;

	const struct {
		u_long cmd;
		void *arg;
		int flag;
		int error;
		struct want_cmd sent[4];
		int nsent;
	} cases[] = {
		{CD_PAUSE, nullptr, FREAD, 0, {{{0x4b, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 0, 4, 30000, 0}}, 1},
		{CD_RESUME, nullptr, FREAD, 0, {{{0x4b, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 10, 0, 4, 30000, 0}}, 1},
		// The first play sets the page's immediate bit; later ones find it set.
		{CD_PLAY_MSF, &msf, FREAD, 0, {sense, select,
			{{0x47, 0, 0, 1, 2, 3, 4, 5, 6, 0}, 10, 0, 4, 30000, 0}}, 3},
		{CD_PLAY_BLOCKS, &pb, FREAD, 0, {sense,
			{{0x45, 0, 1, 2, 3, 4, 0, 5, 6, 0}, 10, 0, 4, 30000, 0}}, 2},
		// Track 1 plays from its start to the lead-out at block 1000.
		{CD_PLAY_TRACKS, &pt, FREAD, 0, {sense,
			{{0x43, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 10, 4, 4, 30000, IN},
			{{0x43, 2, 0, 0, 0, 0, 0, 0, 20, 0}, 10, 20, 4, 30000, IN},
			{{0x47, 0, 0, 1, 2, 3, 0, 3, 0xe8, 0}, 10, 0, 4, 30000, 0}}, 4},
		{CD_SET_STEREO, nullptr, FREAD, 0, {sense, select}, 2},
		{CD_START, nullptr, FREAD, 0, {{{0x1b, 0, 0, 0, 1, 0}, 6, 0, 4, 60000, 0}}, 1},
		{CD_STOP, nullptr, FREAD, 0, {{{0x1b, 0, 0, 0, 0, 0}, 6, 0, 4, 10000, 0}}, 1},
		{CD_PREVENT_REMOVAL, nullptr, FREAD, 0, {{{0x1e, 0, 0, 0, 1, 0}, 6, 0, 4, 5000, 0}}, 1},
		{CD_ALLOW_REMOVAL, nullptr, FREAD, 0, {{{0x1e, 0, 0, 0, 0, 0}, 6, 0, 4, 5000, 0}}, 1},
		{DIOCSYNCCACHE, nullptr, rw, 0, {{{0x35}, 10, 0, 4, 30000, XS_CTL_OK_ILLREQ}}, 1},
		{CD_READ_TOC_HEADER, hdr, FREAD, 0, {{{0x43, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 10, 4, 4, 30000,
			IN}}, 1},
		{CD_READ_SUBCHANNEL, &sc, FREAD | FKIOCTL, 0, {{{0x42, 2, 0x40, 1, 0, 0, 3, 0, 16, 0}, 10,
			16, 4, 30000, IN | Q}}, 1},
		{CD_READ_MSADDR, &ms, FREAD, 0, {{{0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}, 10, 12, 4, 30000,
			IN | Q}}, 1},
		{CD_LOAD_UNLOAD, lu, FREAD, EBADF, {}, 0},
		{CD_LOAD_UNLOAD, lu, rw, 0, {{{0xa6, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}, 12, 0, 4, 200000,
			0}}, 1},
		{CD_RESET, nullptr, FREAD, EBADF, {}, 0},
		{MMC_OPERATION, &close_track, rw, 0, {{{0x5b, 0, 1, 0, 1, 2, 0, 0, 0, 0}, 10, 0, 4, 120000,
			0}}, 1},
		{MMC_OPERATION, &close_session, rw, 0, {{{0x5b, 0, 2, 0, 3, 4, 0, 0, 0, 0}, 10, 0, 4,
			120000, 0}}, 1},
		{MMC_OPERATION, &finalise, rw, 0, {{{0x5b, 0, 6, 0, 0, 7, 0, 0, 0, 0}, 10, 0, 4, 120000,
			0}}, 1},
		{MMC_OPERATION, &reserve, rw, 0, {{{0x53, 0, 0, 0, 0, 1, 2, 3, 4, 0}, 10, 0, 4, 30000, 0}},
			1},
		{MMC_OPERATION, &repair, rw, 0, {{{0x58, 0, 0, 0, 5, 6, 0, 0, 0, 0}, 10, 0, 4, 30000, 0}},
			1},
		{DVD_READ_STRUCTURE, &ds, FREAD, 0, {{{0xad, 0, 0, 0, 0, 0, 1, 0, 0, 84, 0, 0}, 12, 84, 4,
			30000, IN}}, 1},
	};
	for (auto &c : cases) {
		int from = h->nops;
		const uint64_t req = (uint64_t)c.cmd << 32;
		KT_EXPECT_EQ(req | (uint32_t)cdioctl(raw, c.cmd, c.arg, c.flag, nullptr), req | (uint32_t)c.error);
		expect_sent(h, from, c.sent, c.nsent, c.cmd);
	}
	KT_EXPECT_EQ(hdr[0], 0);
	KT_EXPECT_EQ(hdr[1], 18);
	KT_EXPECT_EQ(hdr[2], 1);
	KT_EXPECT_EQ(hdr[3], 1);
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

namespace {

// A CD drive of the given profile on target 0, its raw partition open.
struct tha *
cd_drive(uint16_t profile, bool no_info, dev_t *raw)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 5, 3, 0, 0, "ZRVX");
	struct target *t = &h->targets[0];
	t->inq[1] = 0x80;
	t->nblocks = 1000;
	t->blksize = 2048;
	t->profile = profile;
	t->no_info = no_info;
	KASSERT(config_cfattach_attach("cd", &cd_ca) == 0);
	KASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	*raw = makedev(26, RAW_PART);
	KASSERT(cdopen(*raw, FREAD | FWRITE, S_IFCHR, nullptr) == 0);
	return h;
}

}  // namespace


// Table-of-contents entries at the request's length bounds and the
// reply's: no more than asked, no more than the drive's length field says
// (the 2 bytes of first and last track aside), nothing when it says less.
KTEST(cd, toc_entries_stop_at_the_shorter_of_the_request_and_the_reply)
{
	dev_t raw;
	struct tha *h = cd_drive(0x08, false, &raw);
	struct target *t = &h->targets[0];
	t->first_lba = 0x00010203;
	static uint8_t ents[808];
	if ((uintptr_t)ents > 0xffffffffu)
		return;
	const struct {
		uint8_t format;
		uint16_t data_len, toc_len;
		int want, copied;
	} rows[] = {
		{1, 7, 0, EINVAL, 0},
		{1, 8, 0, 0, 8},
		{1, 9, 0, 0, 9},
		{1, 16, 0, 0, 16},
		{1, 17, 0, 0, 16},
		{1, 800, 0, 0, 16},
		{1, 801, 0, EINVAL, 0},
		{1, 16, 10, 0, 8},
		{1, 16, 2, 0, 0},
		{1, 16, 1, 0, 0},
		{2, 16, 0, 0, 16},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		t->toc_len = c.toc_len;
		memset(ents, 0x5a, sizeof(ents));
		struct cd_toc_entries_req te = {c.format, 1, c.data_len, (uint32_t)(uintptr_t)ents};
		KT_EXPECT_EQ(row | (uint32_t)cdioctl(raw, CD_READ_TOC_ENTRIES, &te, FREAD | FKIOCTL, nullptr),
		    row | (uint32_t)c.want);
		int n = 0;
		while (n < (int)sizeof(ents) && !(ents[n] == 0x5a && ents[n + 1] == 0x5a &&
		    (n + 2 >= (int)sizeof(ents) || ents[n + 2] == 0x5a)))
			n++;
		KT_EXPECT_EQ(row | (uint32_t)n, row | (uint32_t)c.copied);
		if (c.copied >= 8) {
			// Track 1 at block 0x10203: in host order for block
			// addresses, as the drive sent it otherwise.
			KT_EXPECT_EQ(row | ents[1], row | 0x14u);
			KT_EXPECT_EQ(row | ents[2], row | 1u);
			uint32_t a;
			memcpy(&a, ents + 4, 4);
			KT_EXPECT_EQ(row | a, row | (c.format == 1 ? 0x00010203u : 0x03020100u));
		}
	}
	t->toc_len = 0;
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}
KTEST(cd, a_cd_rom_without_information_commands_is_described_from_its_full_table_of_contents)
{
	const int IN = XS_CTL_IN;
	// A CD-ROM: sessions from the session form of the TOC, tracks from its header.
	dev_t raw;
	struct tha *h = cd_drive(0x08, true, &raw);
	struct mmc_discinfo di;
	int from = h->nops;
	KT_ASSERT_EQ(cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr), 0);
	KT_EXPECT_EQ(di.mmc_profile, 0x08);
	KT_EXPECT_EQ(di.disc_state, 2);
	KT_EXPECT_EQ(di.last_session_state, 2);
	KT_EXPECT_EQ(di.bg_format_state, 3);
	KT_EXPECT_EQ(di.link_block_penalty, 7);
	KT_EXPECT_EQ(di.num_sessions, 1);
	KT_EXPECT_EQ(di.first_track_on_disc, 1);
	KT_EXPECT_EQ(di.first_track_last_session, 1);
	KT_EXPECT_EQ(di.last_track_last_session, 1);
	KT_EXPECT_EQ(di.num_tracks, 1);
	const struct want_cmd toc_cmds[] = {
		{{0x43, 2, 1, 0, 0, 0, 0, 0, 12, 0}, 10, 12, 4, 30000, IN},
		{{0x43, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 10, 4, 4, 30000, IN},
	};
	int n = h->nops;
	KT_ASSERT(n - from >= 2);
	expect_sent(h, n - 2, toc_cmds, 2, MMC_GET_DISCINFO);

	// Its tracks from the full TOC: a length up to 4094 is read whole.
	const struct {
		uint16_t track;
		uint16_t toc_len;
		int error;
		uint32_t start, size, next_writable, last_recorded;
		uint16_t flags;
	} cd_tracks[] = {
		{1, 0, 0, 0, 150, 75, 0, 0x100 | 0x40},
		{2, 0, 0, 150, 450, 0, 600, 0x100 | 0x80},
		{1, 4094, 0, 0, 150, 75, 0, 0x100 | 0x40},
		{1, 4095, 55, 0, 0, 0, 0, 0},
	};
	for (auto &c : cd_tracks) {
		h->targets[0].toc_len = c.toc_len;
		struct mmc_trackinfo ti;
		memset(&ti, 0xee, sizeof(ti));
		ti.tracknr = c.track;
		from = h->nops;
		KT_EXPECT_EQ(cdioctl(raw, MMC_GET_TRACKINFO, &ti, FREAD, nullptr), c.error);
		// The length is read again rounded up to even, its own 2 bytes added.
		int tlen = c.toc_len ? c.toc_len : 2 + (int)sizeof(full_toc);
		int alloc = ((tlen + 1) & ~1) + 2;
		const struct want_cmd full[] = {
			{{0x43, 2, 2, 0, 0, 0, 1, 0, 4, 0}, 10, 4, 4, 30000, IN},
			{{0x43, 2, 2, 0, 0, 0, 1, (uint8_t)(alloc >> 8), (uint8_t)alloc, 0}, 10, alloc, 4,
				30000, IN},
		};
		int sent = c.error ? 1 : 2;
		KT_ASSERT(h->nops - from >= sent);
		expect_sent(h, h->nops - sent, full, sent, MMC_GET_TRACKINFO);
		if (c.error != 0)
			continue;
		KT_EXPECT_EQ(ti.tracknr, c.track);
		KT_EXPECT_EQ(ti.sessionnr, 1);
		KT_EXPECT_EQ(ti.track_mode, 7);
		KT_EXPECT_EQ(ti.data_mode, 8);
		KT_EXPECT_EQ(ti.track_start, c.start);
		KT_EXPECT_EQ(ti.track_size, c.size);
		KT_EXPECT_EQ(ti.next_writable, c.next_writable);
		KT_EXPECT_EQ(ti.free_blocks, 0u);
		KT_EXPECT_EQ(ti.packet_size, 1u);
		KT_EXPECT_EQ(ti.last_recorded, c.last_recorded);
		KT_EXPECT_EQ(ti.flags, c.flags);
	}
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

// A DVD-ROM: one session a track, from the TOC's header and entries.
KTEST(cd, a_dvd_rom_without_information_commands_is_described_from_its_table_of_contents)
{
	const int IN = XS_CTL_IN;
	dev_t raw;
	struct tha *h = cd_drive(0x10, true, &raw);
	struct mmc_discinfo di;
	h->targets[0].first_lba = 0x30;
	KT_ASSERT_EQ(cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr), 0);
	KT_EXPECT_EQ(di.mmc_profile, 0x10);
	KT_EXPECT_EQ(di.disc_state, 2);
	KT_EXPECT_EQ(di.last_session_state, 2);
	KT_EXPECT_EQ(di.bg_format_state, 3);
	KT_EXPECT_EQ(di.link_block_penalty, 16);
	KT_EXPECT_EQ(di.num_sessions, 1);
	KT_EXPECT_EQ(di.num_tracks, 1);
	KT_EXPECT_EQ(di.first_track_on_disc, 1);
	KT_EXPECT_EQ(di.first_track_last_session, 1);
	KT_EXPECT_EQ(di.last_track_last_session, 1);
	const struct want_cmd dvd_hdr = {{0x43, 0, 0, 0, 0, 0, 1, 0, 4, 0}, 10, 4, 4, 30000, IN};
	expect_sent(h, h->nops - 1, &dvd_hdr, 1, MMC_GET_DISCINFO);
	// A length up to 4094 is read whole; the zeros past the model's 20 bytes
	// are entries of control 0, which mark a track of two-channel audio.
	const struct {
		uint16_t toc_len;
		int error;
		uint16_t flags;
	} lens[] = {{0, 0, 0x100}, {4094, 0, 0x100 | 0x200}, {4095, 55, 0}};
	for (auto &c : lens) {
		h->targets[0].toc_len = c.toc_len;
		struct mmc_trackinfo ti;
		memset(&ti, 0xee, sizeof(ti));
		ti.tracknr = 1;
		int from = h->nops;
		KT_EXPECT_EQ(cdioctl(raw, MMC_GET_TRACKINFO, &ti, FREAD, nullptr), c.error);
		int alloc = (c.toc_len ? c.toc_len : 18) + 2;
		const struct want_cmd dvd_toc[] = {
			dvd_hdr,
			{{0x43, 0, 0, 0, 0, 0, 1, (uint8_t)(alloc >> 8), (uint8_t)alloc, 0}, 10, alloc, 4,
				30000, IN},
		};
		int sent = c.error ? 1 : 2;
		KT_ASSERT(h->nops - from >= sent);
		expect_sent(h, h->nops - sent, dvd_toc, sent, MMC_GET_TRACKINFO);
		if (c.error != 0)
			continue;
		KT_EXPECT_EQ(ti.tracknr, 1);
		KT_EXPECT_EQ(ti.sessionnr, 1);
		KT_EXPECT_EQ(ti.track_mode, 0);
		KT_EXPECT_EQ(ti.data_mode, 8);
		KT_EXPECT_EQ(ti.track_start, 0x30u);
		KT_EXPECT_EQ(ti.track_size, 1000u - 0x30u);
		KT_EXPECT_EQ(ti.next_writable, 0u);
		KT_EXPECT_EQ(ti.free_blocks, 0u);
		KT_EXPECT_EQ(ti.packet_size, 16u);
		KT_EXPECT_EQ(ti.last_recorded, 0u);
		KT_EXPECT_EQ(ti.flags, c.flags);
	}
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

KTEST(cd, write_parameters_and_closing_a_cd_r_go_through_the_write_parameters_page)
{
	dev_t raw;
	struct tha *h = cd_drive(0x09, false, &raw);
	struct target *t = &h->targets[0];
	const int rw = FREAD | FWRITE | FKIOCTL;
	const struct want_cmd sense5 = {{0x5a, 0x10, 5, 0, 0, 0, 0, 0, 60, 0}, 10, 60, 4, 20000,
		XS_CTL_IN};
	const struct want_cmd select5 = {{0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, 10, 60, 4, 20000,
		XS_CTL_OUT};
	// Rows: the request, then the page bytes 2, 3, 4 and 8 and the packet
	// size (bytes 10-13) the drive is left with; the page starts out with
	// 0x2f 0x1f 0xa7 in bytes 2-4, 0x55 in byte 8 and 0x11223344.
	const struct {
		uint16_t tracknr;
		uint32_t cur;
		uint32_t blocking;
		uint8_t tmode, dmode;
		int error;
		uint8_t p2, p3, p4, p8;
		uint32_t packet;
		uint32_t blocking_after;
	} rows[] = {
		// Track at once with zero-loss linking, mode 1.
		{0, 0x1 | 0x400, 0, 4, 1, 0, 0x60, 0xd4, 0xa8, 0x00, 0x11223344, 0},
		// Track at once, mode 2.
		{0, 0x1, 0, 5, 2, 0, 0x20, 0xd5, 0xaa, 0x20, 0x11223344, 0},
		// Packets of the given size.
		{0, 0, 32, 7, 1, 0, 0x20, 0xf7, 0xa8, 0x00, 32, 32},
		// A blank track keeps the modes asked for and takes its packet size.
		{2, 0, 0, 5, 2, 0, 0x20, 0xf5, 0xaa, 0x20, 16, 16},
		{0, 0x1, 0, 15, 1, 0, 0x20, 0xdf, 0xa8, 0x00, 0x11223344, 0},
		{0, 0x1, 0, 0, 1, EINVAL, 0, 0, 0, 0, 0, 0},
		{0, 0x1, 0, 16, 1, EINVAL, 0, 0, 0, 0, 0, 0},
		{0, 0x1, 0, 4, 0, EINVAL, 0, 0, 0, 0, 0, 0},
		{0, 0x1, 0, 4, 3, EINVAL, 0, 0, 0, 0, 0, 0},
	};
	for (auto &c : rows) {
		memset(t->page5, 0, sizeof(t->page5));
		t->page5[0] = 5;
		t->page5[1] = 0x32;
		t->page5[2] = 0x2f;
		t->page5[3] = 0x1f;
		t->page5[4] = 0xa7;
		t->page5[8] = 0x55;
		put(t->page5 + 10, 0x11223344, 4);
		struct mmc_writeparams wp;
		memset(&wp, 0, sizeof(wp));
		wp.tracknr = c.tracknr;
		wp.mmc_class = 2;
		wp.mmc_cur = c.cur;
		wp.blockingnr = c.blocking;
		wp.track_mode = c.tmode;
		wp.data_mode = c.dmode;
		int from = h->nops, selects = t->selects;
		const uint64_t row = (uint64_t)c.tmode << 40 | (uint64_t)c.dmode << 32;
		KT_EXPECT_EQ(row | (uint32_t)cdioctl(raw, MMC_SETUP_WRITEPARAMS, &wp, rw, nullptr),
		    row | (uint32_t)c.error);
		expect_sent_at(h, from, &sense5, 1, MMC_SETUP_WRITEPARAMS);
		if (c.error != 0) {
			KT_EXPECT_EQ(h->nops - from, 1);
			KT_EXPECT_EQ(t->selects, selects);
			continue;
		}
		KT_EXPECT_EQ(h->nops - from, c.tracknr ? 3 : 2);
		expect_sent_at(h, h->nops - 1, &select5, 1, MMC_SETUP_WRITEPARAMS);
		KT_EXPECT_EQ(t->selects, selects + 1);
		KT_EXPECT_EQ(row | t->page5[0], row | 5);
		KT_EXPECT_EQ(row | t->page5[1], row | 0x32);
		KT_EXPECT_EQ(row | t->page5[2], row | c.p2);
		KT_EXPECT_EQ(row | t->page5[3], row | c.p3);
		KT_EXPECT_EQ(row | t->page5[4], row | c.p4);
		KT_EXPECT_EQ(row | t->page5[8], row | c.p8);
		KT_EXPECT_EQ(row | be(t->page5 + 10, 4), row | c.packet);
		KT_EXPECT_EQ(row | wp.blockingnr, row | c.blocking_after);
	}
	// Other classes of disc have no such page.
	struct mmc_writeparams wp;
	memset(&wp, 0, sizeof(wp));
	wp.mmc_class = 1;
	wp.track_mode = 0;
	int from = h->nops;
	KT_EXPECT_EQ(cdioctl(raw, MMC_SETUP_WRITEPARAMS, &wp, rw, nullptr), 0);
	KT_EXPECT_EQ(h->nops, from);
	KT_EXPECT_EQ(cdioctl(raw, MMC_SETUP_WRITEPARAMS, &wp, FREAD, nullptr), EBADF);

	// Closing a CD-R's session sets the multi-session field (byte 3's top
	// bits: 3 next session allowed) first; finalising clears it.
	const struct {
		uint16_t operation;
		uint8_t p3;
	} closes[] = {{3, 0xdf}, {4, 0x1f}};
	for (auto &c : closes) {
		t->page5[3] = 0x5f;
		struct mmc_op op;
		memset(&op, 0, sizeof(op));
		op.operation = c.operation;
		op.mmc_profile = 0x09;
		op.sessionnr = 0x0203;
		from = h->nops;
		KT_EXPECT_EQ(cdioctl(raw, MMC_OPERATION, &op, rw, nullptr), 0);
		const struct want_cmd cmds[] = {sense5, select5,
			{{0x5b, 0, 2, 0, 2, 3, 0, 0, 0, 0}, 10, 0, 4, 120000, 0}};
		expect_sent(h, from, cmds, 3, MMC_OPERATION);
		KT_EXPECT_EQ(t->page5[3], c.p3);
	}
	// The other kinds: closing functions by profile, or refused.
	const struct {
		uint16_t operation, profile;
		int error;
		uint8_t func;
	} kinds[] = {
		{3, 0x11, 0, 2}, {4, 0x11, 0, 3}, {4, 0x13, 0, 3}, {4, 0x14, 0, 3},
		{3, 0x1b, 0, 2}, {4, 0x1b, 0, 6}, {4, 0x2b, 0, 6}, {4, 0x41, 0, 6}, {4, 0x51, 0, 6},
		{3, 0x12, EINVAL, 0}, {4, 0x1a, EINVAL, 0}, {3, 0x2a, EINVAL, 0}, {4, 0x42, EINVAL, 0},
		{3, 0x43, EINVAL, 0}, {4, 0x52, EINVAL, 0}, {3, 0x08, EINVAL, 0},
		{2, 0x12, EINVAL, 0}, {2, 0x52, EINVAL, 0}, {2, 0x43, EINVAL, 0},
		{2, 0, EINVAL, 0}, {0, 0x09, EINVAL, 0}, {9, 0x09, EINVAL, 0}, {7, 0x09, EINVAL, 0},
	};
	for (auto &c : kinds) {
		struct mmc_op op;
		memset(&op, 0, sizeof(op));
		op.operation = c.operation;
		op.mmc_profile = c.profile;
		op.sessionnr = 9;
		from = h->nops;
		const uint64_t row = (uint64_t)c.operation << 48 | (uint64_t)c.profile << 32;
		KT_EXPECT_EQ(row | (uint32_t)cdioctl(raw, MMC_OPERATION, &op, rw, nullptr),
		    row | (uint32_t)c.error);
		if (c.error != 0) {
			KT_EXPECT_EQ(row | (uint32_t)(h->nops - from), row);
			continue;
		}
		const struct want_cmd close = {{0x5b, 0, c.func, 0, 0, 9, 0, 0, 0, 0}, 10, 0, 4, 120000, 0};
		expect_sent(h, from, &close, 1, MMC_OPERATION);
	}
	// Reservations by address lose the run-in of their kind.
	const struct {
		uint16_t profile;
		uint32_t extent;
		int error;
		uint32_t reserved;
	} reserves[] = {
		{0x09, 152, EINVAL, 0}, {0x09, 153, 0, 1},
		{0x11, 48, 0, 32}, {0x11, 40, EINVAL, 0}, {0x1b, 16, 0, 0}, {0x2b, 33, EINVAL, 0},
		{0x41, 64, 0, 32}, {0x51, 48, EINVAL, 0}, {0x51, 32, 0, 0}, {0x10, 64, EINVAL, 0},
	};
	for (auto &c : reserves) {
		struct mmc_op op;
		memset(&op, 0, sizeof(op));
		op.operation = 6;
		op.mmc_profile = c.profile;
		op.extent = c.extent;
		t->reserved = 0xdead;
		from = h->nops;
		const uint64_t row = (uint64_t)c.profile << 48 | (uint64_t)c.extent << 32;
		KT_EXPECT_EQ(row | (uint32_t)cdioctl(raw, MMC_OPERATION, &op, rw, nullptr),
		    row | (uint32_t)c.error);
		KT_EXPECT_EQ(row | (uint32_t)(h->nops - from), row | (c.error ? 0u : 1u));
		KT_EXPECT_EQ(row | t->reserved, row | (c.error ? 0xdeadu : c.reserved));
		if (c.error == 0)
			KT_EXPECT_EQ(row | op.extent, row | c.reserved);
	}
	// Flushing the cache is operation 1 whatever the profile.
	struct mmc_op flush = {};
	flush.operation = 1;
	from = h->nops;
	KT_EXPECT_EQ(cdioctl(raw, MMC_OPERATION, &flush, rw, nullptr), 0);
	KT_EXPECT_EQ(h->nops - from, 1);
	KT_EXPECT_EQ(h->ops[h->nops - 1], 0x35);
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

KTEST(cd, dvd_structures_channels_capacity_and_the_default_label)
{
	dev_t raw;
	struct tha *h = cd_drive(0x09, false, &raw);
	struct target *t = &h->targets[0];
	// The copyright and manufacturer structures by their length fields.
	static struct dvd_struct ds;
	const struct {
		uint8_t type;
		uint16_t len;
		int error;
		uint8_t format;
		int alloc;
	} dvds[] = {
		{3, 11, EIO, 3, 192}, {3, 12, 0, 3, 192}, {3, 188, 0, 3, 192}, {3, 189, EIO, 3, 192},
		{4, 0, 0, 4, 2052}, {4, 2048, 0, 4, 2052}, {4, 2049, EIO, 4, 2052},
		{1, 12, EINVAL, 0, 0}, {2, 12, EINVAL, 0, 0}, {5, 12, EINVAL, 0, 0},
	};
	for (auto &c : dvds) {
		memset(&ds, 0, sizeof(ds));
		ds.type = c.type;
		ds.layer_num = 1;
		ds.u.data.len = 0xdead;
		t->dvd_len = c.len;
		int from = h->nops;
		const uint64_t row = (uint64_t)c.type << 48 | (uint64_t)c.len << 32;
		KT_EXPECT_EQ(row | (uint32_t)cdioctl(raw, DVD_READ_STRUCTURE, &ds, FREAD, nullptr),
		    row | (uint32_t)c.error);
		if (c.alloc == 0) {
			KT_EXPECT_EQ(row | (uint32_t)(h->nops - from), row);
			continue;
		}
		const struct want_cmd cmd = {{0xad, 0, 0, 0, 0, 0, 0, c.format, (uint8_t)(c.alloc >> 8),
			(uint8_t)c.alloc, 0, 0}, 12, c.alloc, 4, 30000, XS_CTL_IN};
		expect_sent(h, from, &cmd, 1, DVD_READ_STRUCTURE);
		if (c.error != 0) {
			KT_EXPECT_EQ(row | ds.u.data.len, row | 0xdeadu);
			continue;
		}
		KT_EXPECT_EQ(row | ds.u.data.len, row | c.len);
		if (c.len != 0) {
			KT_EXPECT_EQ(row | ds.u.data.value[0], row | 4);
			KT_EXPECT_EQ(row | ds.u.data.value[c.len - 1], row | (uint8_t)(c.len + 3));
		}
	}

	// The output channels each request routes (page bytes 8, 10, 12, 14).
	struct cd_patch patch = {{4, 5, 6, 7}};
	const struct {
		u_long cmd;
		void *arg;
		uint8_t ch[4];
	} chans[] = {
		{CD_SET_MUTE, nullptr, {0, 0, 0, 0}},
		{CD_SET_LEFT, nullptr, {1, 1, 0, 0}},
		{CD_SET_RIGHT, nullptr, {2, 2, 0, 0}},
		{CD_SET_STEREO, nullptr, {1, 2, 0, 0}},
		{CD_SET_MONO, nullptr, {3, 3, 0, 0}},
		{CD_SET_PATCH, &patch, {4, 5, 6, 7}},
	};
	for (auto &c : chans) {
		memset(t->audio, 0xcc, sizeof(t->audio));
		KT_EXPECT_EQ(cdioctl(raw, c.cmd, c.arg, FREAD, nullptr), 0);
		const uint64_t row = (uint64_t)c.cmd << 32;
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(row | (uint32_t)i << 8 | t->audio[8 + 2 * i], row | (uint32_t)i << 8 | c.ch[i]);
		KT_EXPECT_EQ(row | t->audio[9], row | 0xcc);	// the volumes stay
	}

	// The capacity: the last block reported, or the end of the last track
	// when that passes 99; 99 or less is taken as 400000.
	struct scsipi_periph *periph = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(periph != nullptr);
	const struct {
		uint64_t nblocks;
		uint32_t blksize;
		bool at0;
		uint32_t track_size;
		uint32_t size, bs;
	} caps[] = {
		{1000, 2048, false, 0, 200, 2048},
		{1000, 2048, false, 5, 205, 2048},
		{1000, 2048, true, 99, 999, 2048},
		{1000, 2048, true, 100, 100, 2048},
		{100, 2048, true, 0, 400000, 2048},
		{101, 2048, true, 0, 100, 2048},
		{1000, 511, true, 0, 999, 2048},
		{1000, 512, true, 0, 999, 512},
		{1000, 1000, true, 0, 999, 2048},
		{1000, 2560, true, 0, 999, 2560},
	};
	uint64_t nb = t->nblocks;
	uint32_t bsz = t->blksize;
	for (auto &c : caps) {
		t->nblocks = c.nblocks;
		t->blksize = c.blksize;
		t->track_at_0 = c.at0;
		t->track_size = c.track_size;
		uint32_t bs = 0, size = 0;
		int from = h->nops;
		const uint64_t row = c.nblocks << 48 | (uint64_t)c.track_size << 32;
		KT_EXPECT_EQ(row | (uint32_t)read_cd_capacity(periph, &bs, &size), row);
		KT_EXPECT_EQ(row | size, row | c.size);
		KT_EXPECT_EQ(row | bs, row | c.bs);
		const struct want_cmd cmds[] = {
			{{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 8, 4, 30000, XS_CTL_IN},
			{{0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 10, 34, 4, 30000, XS_CTL_IN | XS_CTL_QUIET},
			{{0x52, 1, 0, 0, 0, 2, 0, 0, 36, 0}, 10, 36, 4, 30000, XS_CTL_IN | XS_CTL_QUIET},
		};
		expect_sent(h, from, cmds, 3, 0);
	}
	t->nblocks = nb;
	t->blksize = bsz;
	t->track_at_0 = false;
	t->track_size = 0;

	// The default label of the 200 blocks the open found.
	static struct disklabel lab;
	memset(&lab, 0xee, sizeof(lab));
	t->msaddr = 1234;
	KT_ASSERT_EQ(cdioctl(raw, DIOCGDEFAULTLABEL, &lab, FREAD, nullptr), 0);
	t->msaddr = 0;
	KT_EXPECT_EQ(lab.d_secsize, 2048u);
	KT_EXPECT_EQ(lab.d_ntracks, 1u);
	KT_EXPECT_EQ(lab.d_nsectors, 100u);
	KT_EXPECT_EQ(lab.d_secpercyl, 100u);
	KT_EXPECT_EQ(lab.d_ncylinders, 3u);
	KT_EXPECT_EQ(lab.d_type, 4);
	KT_EXPECT_EQ(lab.d_secperunit, 200u);
	KT_EXPECT_EQ(lab.d_rpm, 300);
	KT_EXPECT_EQ(lab.d_interleave, 1);
	KT_EXPECT_EQ(lab.d_flags, 0x21u);
	KT_EXPECT_EQ(lab.d_npartitions, 3);
	KT_EXPECT_EQ(lab.d_partitions[0].p_offset, 0u);
	KT_EXPECT_EQ(lab.d_partitions[0].p_size, 200u);
	KT_EXPECT_EQ(lab.d_partitions[0].p_fstype, 12);
	KT_EXPECT_EQ(lab.d_partitions[0].p_fsize, 1234u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_offset, 0u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_size, 200u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_fstype, 24);
	KT_EXPECT_EQ(lab.d_magic, 0x82564557u);
	KT_EXPECT_EQ(lab.d_magic2, 0x82564557u);
	KT_EXPECT_EQ(strncmp(lab.d_typename, "optical media", sizeof(lab.d_typename)), 0);
	KT_EXPECT_EQ(strncmp(lab.d_packname, "fictitious", sizeof(lab.d_packname)), 0);
	KT_EXPECT_EQ(dkcksum(&lab), 0);
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

KTEST(cd, without_a_medium_only_the_requests_that_need_none_reach_the_drive)
{
	dev_t raw;
	struct tha *h = cd_drive(0x09, false, &raw);
	struct scsipi_periph *periph = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(periph != nullptr);
	const int rw = FREAD | FWRITE | FKIOCTL;
	struct cd_vol vol;
	struct cd_play_blocks pb = {1, 1};
	uint8_t hdr[4], lu[2] = {0, 0};
	int debug = 0x1b, tu = 0, lock = 1;
	struct scsi_addr sa;
	memset(&sa, 0xee, sizeof(sa));
	struct scsi_user_cmd uc;
	memset(&uc, 0, sizeof(uc));
	uc.timeout = 1000;
	uc.cmdlen = 6;
	static struct dvd_struct ds;
	memset(&ds, 0, sizeof(ds));
	static struct disklabel lab;
	periph->periph_state &= ~PSTATE_MEDIA_IN;
	const struct {
		u_long cmd;
		void *arg;
		int flag;
		dev_t dev;
		int error;
		uint8_t op;	// the last command sent, 0xff: none
	} cases[] = {
		{CD_GET_VOLUME, &vol, FREAD, raw, 0, 0x1a},
		{CD_SET_MONO, nullptr, FREAD, raw, 0, 0x15},
		{CD_SET_STEREO, nullptr, FREAD, raw, 0, 0x15},
		{CD_SET_MUTE, nullptr, FREAD, raw, 0, 0x15},
		{CD_SET_LEFT, nullptr, FREAD, raw, 0, 0x15},
		{CD_SET_RIGHT, nullptr, FREAD, raw, 0, 0x15},
		{DIOCSYNCCACHE, nullptr, rw, raw, 0, 0x35},
		{DIOCTESTUNIT, &tu, FREAD, raw, 0, 0x00},
		{DIOCLOCKMEDIA, &lock, FREAD, raw, 0, 0x1e},
		{CD_ALLOW_REMOVAL, nullptr, FREAD, raw, 0, 0x1e},
		{CD_PREVENT_REMOVAL, nullptr, FREAD, raw, 0, 0x1e},
		{CD_EJECT, nullptr, FREAD, raw, 0, 0x1b},
		{CD_CLOSE_TRAY, nullptr, FREAD, raw, 0, 0x1b},
		{CD_LOAD_UNLOAD, lu, rw, raw, 0, 0xa6},
		{DVD_READ_STRUCTURE, &ds, FREAD, raw, 0, 0xad},
		{SCSI_IOC_COMMAND, &uc, rw, raw, 0, 0x00},
		{SCSI_IOC_DEBUG, &debug, rw, raw, 0, 0xff},
		{SCSI_IOC_IDENTIFY, &sa, FREAD, raw, 0, 0xff},
		{SCSI_IOC_IDENTIFY_OLD, &sa, FREAD, raw, ENOTTY, 0xff},
		// The rest need a medium; a partition other than the raw one too.
		{CD_PLAY_BLOCKS, &pb, FREAD, raw, EIO, 0xff},
		{CD_READ_TOC_HEADER, hdr, FREAD, raw, EIO, 0xff},
		{CD_PAUSE, nullptr, FREAD, raw, EIO, 0xff},
		{DIOCGDEFAULTLABEL, &lab, FREAD, raw, EIO, 0xff},
		{CD_GET_VOLUME, &vol, FREAD, makedev(26, 0), EIO, 0xff},
	};
	for (auto &c : cases) {
		h->ops[h->nops] = 0xff;
		int from = h->nops;
		const uint64_t row = (uint64_t)c.cmd << 32;
		KT_EXPECT_EQ(row | (uint32_t)cdioctl(c.dev, c.cmd, c.arg, c.flag, nullptr),
		    row | (uint32_t)c.error);
		KT_EXPECT_EQ(row | (h->nops > from ? h->ops[h->nops - 1] : 0xffu), row | c.op);
	}
	KT_EXPECT_EQ(periph->periph_debug, 0xb);
	KT_EXPECT_EQ(sa.type, SCSI_ADDR_SCSI);
	KT_EXPECT_EQ(sa.target, 0);
	KT_EXPECT_EQ(sa.lun, 0);
	KT_EXPECT_EQ(tu, 1);
	// Not in use at all: no device.
	periph->periph_state &= ~PSTATE_IN_USE;
	KT_EXPECT_EQ(cdioctl(raw, CD_PAUSE, nullptr, FREAD, nullptr), ENODEV);
	periph->periph_state |= PSTATE_IN_USE | PSTATE_MEDIA_IN;

	// A disc that tells its identifier, bar code and application code.
	h->targets[0].disc_ids = true;
	struct mmc_discinfo di;
	KT_ASSERT_EQ(cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr), 0);
	const struct want_cmd info = {{0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 10, 34, 4, 30000,
		XS_CTL_IN | XS_CTL_QUIET};
	expect_sent_at(h, h->nops - 1, &info, 1, MMC_GET_DISCINFO);
	KT_EXPECT_EQ(di.disc_id, 0x01020304u);
	KT_EXPECT_EQ(di.disc_barcode, 0x1112131415161718ull);
	KT_EXPECT_EQ(di.application_code, 0x77);
	KT_EXPECT_EQ(di.disc_flags, 0x1u | 0x2u | 0x4u | 0x8u);
	KT_EXPECT_EQ(di.disc_state, 1);
	KT_EXPECT_EQ(di.last_session_state, 0);
	KT_EXPECT_EQ(di.bg_format_state, 0);
	KT_EXPECT_EQ(di.num_sessions, 1);
	KT_EXPECT_EQ(di.first_track_on_disc, 1);
	KT_EXPECT_EQ(di.first_track_last_session, 1);
	KT_EXPECT_EQ(di.last_track_last_session, 2);
	KT_EXPECT_EQ(di.sector_size, 2048u);
	h->targets[0].disc_ids = false;

	// Every layer of the physical format structure, not only the first.
	memset(&ds, 0xee, sizeof(ds));
	ds.type = 0;
	KT_ASSERT_EQ(cdioctl(raw, DVD_READ_STRUCTURE, &ds, FREAD, nullptr), 0);
	KT_EXPECT_EQ(ds.u.layer[0].rate_size, 0x02);
	KT_EXPECT_EQ(ds.u.layer[0].layers, 0x01);
	KT_EXPECT_EQ(ds.u.layer[0].density, 0);
	KT_EXPECT_EQ(ds.u.layer[0].end_sector_l0, 0u);
	for (int i = 1; i < 4; i++) {
		KT_EXPECT_EQ(ds.u.layer[i].book, 0);
		KT_EXPECT_EQ(ds.u.layer[i].start_sector, 0u);
		KT_EXPECT_EQ(ds.u.layer[i].bca, 0);
	}
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

// Openings reports change the slots of one LUN or of every LUN of the
// target: down always, up only for a periph that may grow.
KTEST(scsipi, openings_reports_reach_one_lun_or_all_luns_of_their_target)
{
	struct tha *h = tha_setup(3, 2);
	struct scsipi_periph *p00 = bare_periph(h, 4);
	struct scsipi_periph *p01 = scsipi_alloc_periph(KM_SLEEP);
	p01->periph_bus = &h->c;
	p01->periph_tgt = 0;
	p01->periph_lunno = 1;
	p01->periph_slots = 4;
	p01->periph_state |= PSTATE_MAY_GROW;
	scsipi_insert_periph(&h->c, p01);
	struct scsipi_periph *p11 = scsipi_alloc_periph(KM_SLEEP);
	p11->periph_bus = &h->c;
	p11->periph_tgt = 1;
	p11->periph_lunno = 1;
	p11->periph_slots = 4;
	scsipi_insert_periph(&h->c, p11);
	const struct {
		int target, lun, openings;
		int s00, s01, s11;
	} reports[] = {
		{0, -1, 2, 2, 2, 4},	// both LUNs of target 0
		{0, -1, 6, 2, 6, 4},	// up: only the one that may grow
		{0, 0, 1, 1, 6, 4},	// LUN 0 alone
		{0, 1, 3, 1, 3, 4},	// LUN 1 alone
		{1, 0, 1, 1, 3, 4},	// no periph there
		{1, -1, 2, 1, 3, 2},
		{2, -1, 1, 1, 3, 2},
	};
	for (auto &r : reports) {
		struct scsipi_openings_report o = {r.target, r.lun, r.openings};
		scsipi_async_event(&h->c, SCSIPI_EV_MAX_OPENINGS, &o);
		const uint32_t row = (uint32_t)(r.target << 24 | (r.lun & 0xff) << 16 | r.openings << 8);
		KT_EXPECT_EQ(row | (uint32_t)p00->periph_slots, row | (uint32_t)r.s00);
		KT_EXPECT_EQ(row | (uint32_t)p01->periph_slots, row | (uint32_t)r.s01);
		KT_EXPECT_EQ(row | (uint32_t)p11->periph_slots, row | (uint32_t)r.s11);
	}
	// Lookups inside the channel's bounds and at them.
	KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 0) == p00);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 1) == p01);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 1, 1) == p11);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 1, 0) == nullptr);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 3, 0) == nullptr);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 2) == nullptr);
	KT_EXPECT(scsipi_lookup_periph(&h->c, -1, 0) == nullptr);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 0, -1) == nullptr);
}

// INQUIRY asks for 36 bytes, and again for the whole 74 when the
// additional length says more than 32 follow; probing sends each once.
KTEST(scsipi, inquiry_asks_again_for_the_whole_data_past_32_additional_bytes)
{
	struct tha *h = tha_setup(2, 1);
	struct scsipi_periph *p = bare_periph(h, 2);
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	const struct {
		uint8_t addl;
		int flags;
		int tries;
		int nsent;
	} rows[] = {
		{31, 0, 4, 1}, {32, 0, 4, 1}, {33, 0, 4, 2}, {69, 0, 4, 2},
		{32, XS_CTL_PROBING, 0, 1}, {33, XS_CTL_PROBING, 0, 2},
	};
	for (auto &r : rows) {
		h->targets[0].inq[4] = r.addl;
		uint8_t inq[SCSIPI_INQBUF_LEN];
		memset(inq, 0, sizeof(inq));
		int from = h->nops;
		KT_EXPECT_EQ(scsipi_inquire(p, inq, r.flags), 0);
		const struct want_cmd cmds[] = {
			{{0x12, 0, 0, 0, 36, 0}, 6, 36, r.tries, 10000, XS_CTL_IN},
			{{0x12, 0, 0, 0, 74, 0}, 6, 74, r.tries, 10000, XS_CTL_IN},
		};
		expect_sent(h, from, cmds, r.nsent, r.addl);
		KT_EXPECT_EQ(inq[4], r.addl);
		KT_EXPECT_EQ(inq[8], 'Z');
	}
	// TEST UNIT READY, START STOP UNIT and PREVENT ALLOW MEDIUM REMOVAL.
	h->targets[0].nblocks = 10;
	const struct want_cmd tur = {{0, 0, 0, 0, 0, 0}, 6, 0, 4, 10000, XS_CTL_QUIET};
	int from = h->nops;
	KT_EXPECT_EQ(scsipi_test_unit_ready(p, XS_CTL_QUIET), 0);
	expect_sent(h, from, &tur, 1, 0);
	const struct want_cmd tur_probe = {{0, 0, 0, 0, 0, 0}, 6, 0, 0, 10000, 0};
	from = h->nops;
	KT_EXPECT_EQ(scsipi_test_unit_ready(p, XS_CTL_PROBING), 0);
	expect_sent(h, from, &tur_probe, 1, 0);
	const struct {
		int type;
		int time_ms;
	} starts[] = {{0, 10000}, {1, 60000}, {2, 10000}, {3, 60000}};
	for (auto &s : starts) {
		from = h->nops;
		KT_EXPECT_EQ(scsipi_start(p, s.type, 0), 0);
		const struct want_cmd start = {{0x1b, 0, 0, 0, (uint8_t)s.type, 0}, 6, 0, 4, s.time_ms, 0};
		expect_sent(h, from, &start, 1, (u_long)s.type);
	}
	for (int type = 0; type < 2; type++) {
		from = h->nops;
		KT_EXPECT_EQ(scsipi_prevent(p, type, 0), 0);
		const struct want_cmd prevent = {{0x1e, 0, 0, 0, (uint8_t)type, 0}, 6, 0, 4, 5000, 0};
		expect_sent(h, from, &prevent, 1, (u_long)type);
	}
}

// Each feature descriptor's capability bits (a feature the drive has but
// does not use counts among the capabilities), and the class of each
// profile.
KTEST(cd, feature_descriptors_become_capabilities_and_profiles_classes)
{
	dev_t raw;
	struct tha *h = cd_drive(0x09, false, &raw);
	struct target *t = &h->targets[0];
	const struct {
		uint16_t feature;
		uint8_t b4, b6, b8, b9, b12, b13;
		uint64_t caps;
	} feats[] = {
		{0x10, 0, 0, 0, 2, 0, 0, 0x80}, {0x10, 0, 0, 0, 1, 0, 0, 0}, {0x10, 0, 0, 1, 0, 0, 0, 0x80},
		{0x20, 0, 0, 0, 0, 0, 2, 0x22 | 0x80}, {0x20, 0, 0, 0, 0, 0, 1, 0x22},
		{0x21, 0, 1, 0, 0, 0, 0, 0x3 | 0x400}, {0x21, 0, 0, 0, 0, 0, 0, 0x3},
		{0x22, 0, 0, 0, 0, 0, 0, 0x6}, {0x23, 0, 0, 0, 0, 0, 0, 0x12}, {0x24, 0, 0, 0, 0, 0, 0, 0x800},
		{0x25, 0, 0, 0, 0, 0, 0, 0x2}, {0x26, 0, 0, 0, 0, 0, 0, 0x122}, {0x28, 0, 0, 0, 0, 0, 0, 0x40},
		{0x2b, 1, 0, 0, 0, 0, 0, 0x3}, {0x2b, 0, 0, 0, 0, 0, 0, 0x1},
		{0x2c, 1, 0, 0, 0, 0, 0, 0x12a}, {0x2c, 0, 0, 0, 0, 0, 0, 0x122},
		{0x2d, 0, 0, 0, 0, 0, 0, 0x3}, {0x2f, 2, 0, 0, 0, 0, 0, 0xa}, {0x2f, 1, 0, 0, 0, 0, 0, 0x2},
		{0x38, 0, 0, 0, 0, 0, 0, 0x200}, {0x30, 0, 0, 0, 0, 0, 0, 0}, {0x27, 0, 0, 0, 0, 0, 0, 0},
	};
	for (auto &c : feats) {
		uint8_t d[16];
		memset(d, 0, sizeof(d));
		put(d, c.feature, 2);
		d[3] = 12;
		d[4] = c.b4;
		d[6] = c.b6;
		d[8] = c.b8;
		d[9] = c.b9;
		d[12] = c.b12;
		d[13] = c.b13;
		t->features = d;
		t->features_len = 16;
		struct mmc_discinfo di;
		KT_ASSERT_EQ(cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr), 0);
		const uint64_t row = (uint64_t)c.feature << 48 | (uint64_t)c.b4 << 40;
		KT_EXPECT_EQ(row | di.mmc_cap, row | c.caps);
	}
	// A feature in use counts among the current bits; its link penalty too.
	uint8_t d[16];
	memset(d, 0, sizeof(d));
	put(d, 0x21, 2);
	d[2] = 1;
	d[3] = 12;
	d[8] = 9;
	t->features = d;
	t->features_len = 16;
	struct mmc_discinfo di;
	KT_ASSERT_EQ(cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr), 0);
	KT_EXPECT_EQ(di.mmc_cur & 0x3u, 0x3u);
	KT_EXPECT_EQ(di.mmc_cap, 0u);
	KT_EXPECT_EQ(di.link_block_penalty, 9);

	// The current bits a rewritable or recordable CD keeps of what its
	// features in use say.
	const struct {
		uint16_t profile;
		uint16_t f1, f2;
		uint64_t cur;
	} kept[] = {
		{0x0a, 0x2d, 0, 0x3},
		{0x0a, 0x24, 0, 0x100},
		{0x0a, 0x28, 0x2d, 0x42},
		{0x0a, 0x28, 0x24, 0x840},
		{0x09, 0x20, 0, 0x2},
		{0x09, 0x24, 0x28, 0x840},
	};
	for (auto &c : kept) {
		uint8_t two[32];
		memset(two, 0, sizeof(two));
		put(two, c.f1, 2);
		two[2] = 1;
		two[3] = 12;
		put(two + 16, c.f2, 2);
		two[18] = 1;
		two[19] = 12;
		t->features = two;
		t->features_len = c.f2 ? 32 : 16;
		t->profile = c.profile;
		KT_ASSERT_EQ(cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr), 0);
		const uint64_t row = (uint64_t)c.profile << 48 | (uint64_t)c.f1 << 32 | (uint64_t)c.f2 << 16;
		KT_EXPECT_EQ(row | di.mmc_cur, row | c.cur);
	}
	t->profile = 0x09;
	t->features = nullptr;

	const struct {
		uint16_t profile;
		uint16_t cls;
	} classes[] = {
		{0x01, 1}, {0x02, 1}, {0x03, 4}, {0x04, 4}, {0x05, 4}, {0x06, 0}, {0x08, 2}, {0x09, 2},
		{0x0a, 2}, {0x0b, 0}, {0x10, 3}, {0x11, 3}, {0x12, 3}, {0x13, 3}, {0x14, 3}, {0x15, 0},
		{0x1a, 3}, {0x1b, 3}, {0x2a, 3}, {0x2b, 3}, {0x40, 5}, {0x41, 5}, {0x42, 5}, {0x43, 5},
		{0x44, 0}, {0x50, 3}, {0x51, 3}, {0x52, 3}, {0x53, 0},
	};
	for (auto &c : classes) {
		t->profile = c.profile;
		memset(&di, 0, sizeof(di));
		int e = cdioctl(raw, MMC_GET_DISCINFO, &di, FREAD, nullptr);
		const uint32_t row = (uint32_t)c.profile << 16;
		KT_EXPECT_EQ(row | (uint32_t)e, row);
		KT_EXPECT_EQ(row | di.mmc_profile, row | c.profile);
		KT_EXPECT_EQ(row | di.mmc_class, row | c.cls);
	}
	t->profile = 0x09;
	KT_EXPECT_EQ(cdclose(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

// ---- the tape driver ----

namespace {

void
tape_check(struct tha *h, struct scsipi_xfer *xs, uint8_t key, uint8_t bits, int32_t info)
{
	xs->xs_result = XS_R_TARGET_BUSY;
	xs->xs_status_byte = SCSI_CHECK;
	h->sense_key = key;
	h->sense_asc = 0;
	sense_bits = bits;
	sense_valid = true;
	sense_info = info;
	scsipi_done(xs);
}

}  // namespace

namespace {

// The sequential-access commands; false when the transfer was finished here.
bool
tape_command(struct tha *h, struct scsipi_xfer *xs)
{
	const uint8_t *c = xs->xs_cdb;
	int n = (int)be(c + 2, 3);
	if (c[0] == 0x00 && tape_absent) {
		tape_check(h, xs, 2, 0, 0);
		return false;
	}
	switch (c[0]) {
	case 0x00:
	case 0x1e:
		return true;
	case 0x15:		// MODE SELECT: page 0, or the compression page
		if (xs->xs_buflen >= 12)
			memcpy(tape_select, xs->xs_databuf, 12);
		if (c[4] == 28 && (xs->xs_databuf[12] & 0x3f) == 0x0f) {
			tape_dce = (xs->xs_databuf[14] & 0x80) != 0;
			tape_comp_selects++;
		} else if (c[4] == 28 && (xs->xs_databuf[12] & 0x3f) == 0x10) {
			tape_cfg_comp = xs->xs_databuf[26];
		}
		return true;
	case 0x01:
	case 0x1b:
		tpos = 0;
		return true;
	case 0x19:		// ERASE
		return true;
	case 0x34:		// READ POSITION: the hardware form counts from 1000
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		xs->xs_databuf[0] = tape_pos_flags;
		put(xs->xs_databuf + 4, (uint64_t)tpos + ((c[1] & 1) ? 1000 : 0), 4);
		xs->xs_leftover = 0;
		return true;
	case 0x2b:		// LOCATE, logical form
		tpos = (int)be(c + 3, 4);
		return true;
	case 0x05:		// READ BLOCK LIMITS: 512 to 65535
		memset(xs->xs_databuf, 0, 6);
		put(xs->xs_databuf + 1, tape_blkmax, 3);
		put(xs->xs_databuf + 4, tape_blkmin, 2);
		xs->xs_leftover = 0;
		return true;
	case 0x1a:		// MODE SENSE: density 0, variable blocks
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		xs->xs_databuf[2] = tape_wp ? 0x80 : 0;
		xs->xs_databuf[3] = 8;
		if (xs->xs_buflen > 4)
			xs->xs_databuf[4] = tape_density;
		if ((c[2] & 0x3f) == 0x0f && xs->xs_buflen >= 28) {
			xs->xs_databuf[12] = 0x8f;
			xs->xs_databuf[13] = 14;
			xs->xs_databuf[14] = tape_dce ? 0xc0 : 0x40;
		} else if ((c[2] & 0x3f) == 0x10 && xs->xs_buflen >= 28) {
			xs->xs_databuf[12] = 0x10;
			xs->xs_databuf[13] = 14;
			xs->xs_databuf[26] = tape_cfg_comp;
		}
		xs->xs_leftover = 0;
		return true;
	case 0x0a:		// WRITE(6), variable
		tape[tpos] = {n, xs->xs_databuf[0]};
		ntape = ++tpos;
		xs->xs_leftover = 0;
		return true;
	case 0x10:		// WRITE FILEMARKS
		for (int i = 0; i < n; i++)
			tape[tpos++] = {0, 0};
		ntape = tpos;
		return true;
	case 0x08: {		// READ(6): variable, or fixed 512-byte blocks
		if (c[1] & 1) {
			// Fixed: one record a block, until a filemark, the end or
			// a record of another length; info counts the blocks not
			// wholly moved.
			for (int i = 0; i < n; i++) {
				if (tpos >= ntape) {
					tape_check(h, xs, 8, 0, n - i);
					return false;
				}
				struct tape_item *r = &tape[tpos++];
				if (r->len == 0) {
					tape_check(h, xs, 0, 0x80, n - i);
					return false;
				}
				memset(xs->xs_databuf + i * 512, r->fill, (size_t)(r->len < 512 ? r->len : 512));
				if (r->len != 512) {
					tape_check(h, xs, 0, 0x20, n - i);
					return false;
				}
			}
			xs->xs_leftover = 0;
			return true;
		}
		if (tpos >= ntape) {
			tape_check(h, xs, 8, 0, n);
			return false;
		}
		struct tape_item *r = &tape[tpos++];
		if (r->len == 0) {
			tape_check(h, xs, 0, 0x80, n);
			return false;
		}
		int m = r->len < n ? r->len : n;
		memset(xs->xs_databuf, r->fill, (size_t)m);
		if (r->len != n) {
			xs->xs_leftover = n - m;
			tape_check(h, xs, 0, 0x20, n - r->len);
			return false;
		}
		xs->xs_leftover = 0;
		return true;
	}
	case 0x11: {		// SPACE filemarks
		int count = n & 0x800000 ? n - 0x1000000 : n;
		if (c[1] != 1)
			return true;
		while (count > 0 && tpos < ntape)
			if (tape[tpos++].len == 0)
				count--;
		while (count < 0 && tpos > 0)
			if (tape[--tpos].len == 0)
				count++;
		return true;
	}
	default:
		xs->xs_result = XS_R_TARGET_BUSY;
		xs->xs_status_byte = SCSI_CHECK;
		h->sense_key = 5;
		h->sense_asc = 0x20;
		scsipi_done(xs);
		return false;
	}
}

}  // namespace

// Each tape operation by the command it sends: bytes, tries and time limit.
KTEST(st, tape_operations_send_their_commands_with_their_tries_and_time_limits)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = tpos = 0;
	const dev_t rew = makedev(25, 0);
	KT_ASSERT_EQ(stopen(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	const int rw = FREAD | FWRITE;
	const struct {
		short op;
		int count;
		int flag;
		int error;
		struct want_cmd sent[2];
		int nsent;
	} ops[] = {
		{MTWRFM, 2, FREAD, EBADF, {}, 0},
		{MTWRFM, 2, rw, 0, {{{0x10, 0, 0, 0, 2, 0}, 6, 0, 0, 720000, 0}}, 1},
		{MTREWIND, 0, FREAD, 0, {{{0x01, 0, 0, 0, 0, 0}, 6, 0, 4, 14400000, 0}}, 1},
		{MTFSF, 1, FREAD, 0, {{{0x11, 1, 0, 0, 1, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{MTBKSF, 1, FREAD, 0, {{{0x11, 1, 0xff, 0xff, 0xff, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{MTFWREC, 2, FREAD, 0, {{{0x11, 0, 0, 0, 2, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{MTBKREC, 1, FREAD, 0, {{{0x11, 0, 0xff, 0xff, 0xff, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{MTTOEOD, 0, FREAD, 0, {{{0x11, 3, 0, 0, 1, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{MTRETENS, 0, FREAD, 0, {{{0x1b, 0, 0, 0, 2, 0}, 6, 0, 4, 14400000, 0},
			{{0x1b, 0, 0, 0, 1, 0}, 6, 0, 4, 14400000, 0}}, 2},
		{MTERASEM, 0, FREAD, EBADF, {}, 0},
		{MTERASEM, 0, rw, 0, {{{0x19, 2, 0, 0, 0, 0}, 6, 0, 4, 180000, 0}}, 1},
		{MTERASEM, 1, rw, 0, {{{0x19, 3, 0, 0, 0, 0}, 6, 0, 4, 14400000, 0}}, 1},
		{MTNOOP, 0, FREAD, 0, {}, 0},
	};
	for (auto &c : ops) {
		struct mtop mt = {c.op, 0, c.count};
		int from = h->nops;
		const uint64_t row = (uint64_t)(uint16_t)c.op << 32 | (uint64_t)(c.flag & FWRITE) << 16;
		KT_EXPECT_EQ(row | (uint32_t)stioctl(rew, MTIOCOPER, &mt, c.flag, nullptr), row | (uint32_t)c.error);
		expect_sent(h, from, c.sent, c.nsent, (u_long)c.op << 8 | (u_long)c.count);
	}
	// Locating by logical and by hardware block.
	const struct {
		u_long cmd;
		uint8_t byte1;
	} locs[] = {{MTIOCLLOCATE, 0}, {MTIOCPLOCATE, 4}};
	for (auto &c : locs) {
		uint32_t blk = 0x00123456;
		int from = h->nops;
		KT_EXPECT_EQ(stioctl(rew, c.cmd, &blk, FREAD, nullptr), 0);
		const struct want_cmd loc = {{0x2b, c.byte1, 0, 0, 0x12, 0x34, 0x56, 0, 0, 0}, 10, 0, 4, 14400000,
			0};
		expect_sent(h, from, &loc, 1, c.cmd);
	}
	KT_EXPECT_EQ(stclose(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
}

KTEST(st, compression_pages_and_position_requests)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	const dev_t rew = makedev(25, 0);
	static uint8_t buf[1024];
	int resid = -1;
	KT_ASSERT_EQ(stopen(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	memset(buf, 0xa1, sizeof(buf));
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, 1000, false, &resid), 0);
	struct {
		struct mtop op;
		bool dce;
		int selects;
	} comp[] = {
		{{MTCOMPR, 0, 1}, true, 1},
		{{MTCOMPR, 0, 1}, true, 1},	// already on: nothing sent
		{{MTCOMPR, 0, 0}, false, 2},
	};
	for (auto &c : comp) {
		KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &c.op, FREAD | FWRITE, nullptr), 0);
		KT_EXPECT_EQ(tape_dce, c.dce);
		KT_EXPECT_EQ(tape_comp_selects, c.selects);
	}
	uint32_t pos = 0;
	KT_EXPECT_EQ(stioctl(rew, MTIOCRDLPOS, &pos, FREAD, nullptr), 0);
	KT_EXPECT_EQ(pos, 3u);
	h->nops = 0;
	KT_EXPECT_EQ(stioctl(rew, MTIOCRDPPOS, &pos, FREAD, nullptr), 0);
	KT_EXPECT_EQ(pos, 1003u);
	// The hardware position flushes written data first: a WRITE FILEMARKS of 0.
	KT_ASSERT(h->nops >= 2);
	KT_EXPECT_EQ(h->ops[0], 0x10);
	pos = 1;
	KT_EXPECT_EQ(stioctl(rew, MTIOCLLOCATE, &pos, FREAD, nullptr), 0);
	KT_EXPECT_EQ(tpos, 1);
	struct mtget g;
	KT_EXPECT_EQ(stioctl(rew, MTIOCSTATUS, &g, FREAD, nullptr), 0);
	KT_EXPECT_EQ(g.mt_fileno, -1);
	KT_EXPECT_EQ(g.mt_blkno, -1);
	(void)stclose(rew, FREAD | FWRITE, S_IFCHR, nullptr);
}

// Each read of the compression page is tried once and four times more,
// with block descriptors and then without: ten time-outs exhaust it and
// the device-configuration page takes the change; nine do not.
KTEST(st, compression_goes_through_the_configuration_page_after_ten_time_outs)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	const dev_t rew = makedev(25, 0);
	KT_ASSERT_EQ(stopen(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	const struct {
		int timeouts;
		int senses;		// MODE SENSE commands sent
		int comp_selects;	// selects of the compression page
		int cfg_comp;		// the configuration page's compression byte
	} cases[] = {
		{9, 10, 1, 0},
		{10, 11, 0, 1},
	};
	for (const auto &c : cases) {
		tape_dce = false;
		tape_comp_selects = 0;
		tape_cfg_comp = 0;
		for (int i = 0; i < c.timeouts; i++)
			h->steps[i] = {XS_R_TIMED_OUT, 0, 0, 0};
		h->next = 0;
		h->nsteps = c.timeouts;
		h->nops = 0;
		struct mtop op = {MTCOMPR, 0, 1};
		KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &op, FREAD | FWRITE, nullptr), 0);
		int senses = 0;
		for (int i = 0; i < h->nops; i++)
			senses += h->ops[i] == 0x1a;
		KT_EXPECT_EQ(senses, c.senses);
		KT_EXPECT_EQ(tape_comp_selects, c.comp_selects);
		KT_EXPECT_EQ(tape_cfg_comp, c.cfg_comp);
	}
	h->nsteps = 0;
	(void)stclose(rew, FREAD | FWRITE, S_IFCHR, nullptr);
}

KTEST(st, a_drive_that_cannot_tell_its_block_size_is_probed_by_reading)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ARCHIVE ");
	memcpy(h->targets[0].inq + 16, "VIPER 2525 25462", 16);
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	tape[0] = {1024, 0x5a};
	ntape = 1;
	h->nops = 0;
	const dev_t rew = makedev(25, 0);
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	// Mode sense, select 1024-byte blocks, read one, rewind; then the limits.
	const uint8_t want[] = {0x1a, 0x15, 0x08, 0x01, 0x05};
	int at = 0;
	for (int i = 0; i < h->nops && at < 5; i++)
		if (h->ops[i] == want[at])
			at++;
	KT_EXPECT_EQ(at, 5);
	(void)stclose(rew, FREAD, S_IFCHR, nullptr);
}

KTEST(st, writes_end_in_two_filemarks_records_too_big_fail_and_bad_modes_are_refused)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	(void)console_take();
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	KT_EXPECT(strstr(console_take(), "st0 : density code 0, variable blocks, write-enabled\n") !=
	    nullptr);
	extern struct cfdriver st_cd;
	KT_ASSERT(device_lookup_private(&st_cd, 0) != nullptr);
	const dev_t rew = makedev(25, 0);
	static uint8_t buf[4096];
	int resid = -1;

	// Two records, then the close writes the end of data and rewinds.
	KT_ASSERT_EQ(stopen(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	memset(buf, 0xa1, 2048);
	KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, 2048, false, &resid), 0);
	memset(buf, 0xb2, 1000);
	KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, 1000, false, &resid), 0);
	h->nops = 0;
	KT_EXPECT_EQ(stclose(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	KT_ASSERT_EQ(ntape, 4);
	KT_EXPECT_EQ(tape[0].len, 2048);
	KT_EXPECT_EQ(tape[1].len, 1000);
	KT_EXPECT_EQ(tape[2].len, 0);
	KT_EXPECT_EQ(tape[3].len, 0);
	KT_EXPECT_EQ(h->ops[0], 0x10);
	KT_EXPECT_EQ(tpos, 0);
	// The two records show in the unit's transfer statistics, tape kind.
	auto *stp = (struct st_private *)device_lookup_private(&st_cd, 0);
	KT_ASSERT(stp->stats != nullptr);
	KT_EXPECT_EQ(stp->stats->io_type, IOSTAT_TAPE);
	KT_EXPECT_EQ(stp->stats->io_wxfer, 2u);
	KT_EXPECT_EQ(stp->stats->io_wbytes, 3048u);
	KT_EXPECT_EQ(stp->stats->io_busy, 0);

	// The 2048-byte record into a 1024-byte buffer.
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	(void)console_take();
	KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, 1024, true, &resid), EIO);
	KT_EXPECT(strstr(console_take(), "st0: 2048-byte tape record too big for 1024-byte "
	    "user buffer\n") != nullptr);
	KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, 1000, true, &resid), 0);
	KT_EXPECT_EQ(buf[0], 0xb2);

	// Modes outside the drive's limits; filemarks need a writer.
	struct mtop op = {MTSETBLK, 0, 100};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &op, FREAD, nullptr), EINVAL);
	op = {MTSETDENS, 0, 256};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &op, FREAD, nullptr), EINVAL);
	op = {MTSETBLK, 0, 0};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &op, FREAD, nullptr), 0);
	op = {MTWRFM, 0, 1};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &op, FREAD, nullptr), EBADF);
	op = {MTERASEM, 0, 0};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &op, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(ntape, 4);
	KT_EXPECT_EQ(stclose(rew, FREAD, S_IFCHR, nullptr), 0);
}

KTEST(st, the_no_rewind_close_stops_between_the_closing_filemarks_and_the_control_device_needs_no_tape)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = tpos = 0;
	const dev_t norew = makedev(25, 1), rew = makedev(25, 0), ctl = makedev(25, 3);
	static uint8_t buf[1000];
	int resid = -1;
	KT_ASSERT_EQ(stopen(norew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	memset(buf, 0x5c, sizeof(buf));
	KT_EXPECT_EQ(tdisk_rw(ststrategy, norew, 0, buf, 1000, false, &resid), 0);
	KT_EXPECT_EQ(stclose(norew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	// The record, the two filemarks of the end of data, and the tape
	// between them, where the next write goes.
	KT_ASSERT_EQ(ntape, 3);
	KT_EXPECT_EQ(tape[0].len, 1000);
	KT_EXPECT_EQ(tape[1].len, 0);
	KT_EXPECT_EQ(tape[2].len, 0);
	KT_EXPECT_EQ(tpos, 2);

	// No tape: the control device opens, the rewind device does not; the
	// status tells the sense key of the failed check once.
	tape_absent = true;
	KT_EXPECT_NE(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	KT_ASSERT_EQ(stopen(ctl, FREAD, S_IFCHR, nullptr), 0);
	struct mtget g;
	KT_EXPECT_EQ(stioctl(ctl, MTIOCSTATUS, &g, FREAD, nullptr), 0);
	KT_EXPECT_EQ(g.mt_erreg, 2);
	KT_EXPECT_EQ(stioctl(ctl, MTIOCSTATUS, &g, FREAD, nullptr), 0);
	KT_EXPECT_EQ(g.mt_erreg, 0);
	KT_EXPECT_EQ(stclose(ctl, FREAD, S_IFCHR, nullptr), 0);
	tape_absent = false;
}

KTEST(st, fixed_blocks_stop_at_filemarks_and_short_records_owe_one_error)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	static const struct tape_item items[] = {
		{512, 0x11}, {0, 0}, {512, 0x33}, {100, 0x22}, {512, 0x44},
		{512, 0x66}, {300, 0x55}, {100, 0x88}, {512, 0x99},
	};
	ntape = 0;
	for (const auto &it : items)
		tape[ntape++] = it;
	const dev_t rew = makedev(25, 0);
	static uint8_t buf[1024];
	int resid = -1;
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	struct mtop op = {MTSETBLK, 0, 512};
	KT_ASSERT_EQ(stioctl(rew, MTIOCOPER, &op, FREAD, nullptr), 0);
	static const struct {
		int len;
		int error;
		int resid;	// -1: not checked
		int fill;	// of the first byte, -1: not checked
		int tpos;	// after the read
		const char *msg;	// printed, or nullptr
	} reads[] = {
		// The data before the filemark, then the filemark as an empty read.
		{1024, 0, 512, 0x11, 2, nullptr},
		{512, 0, 512, -1, 2, nullptr},
		// A short record after a whole one: the read succeeds short.
		{1024, 0, 512, 0x33, 4, "st0: block wrong size, 1 blocks residual\n"},
		// (spacing forward then fails with EIO and clears the owed error)
		{0, 0, -1, -1, 4, nullptr},
		{512, 0, 0, 0x44, 5, nullptr},
		// Owed once: the next read fails unsent.
		{1024, 0, 512, 0x66, 7, nullptr},
		{512, EIO, -1, -1, 7, nullptr},
		// Nothing of the block moved: EIO at once, and owed no more.
		{512, EIO, -1, -1, 8, nullptr},
		{512, 0, 0, 0x99, 9, nullptr},
	};
	for (const auto &r : reads) {
		if (r.len == 0) {
			struct mtop fsr = {MTFWREC, 0, 1};
			KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &fsr, FREAD, nullptr), EIO);
			KT_EXPECT_EQ(tpos, r.tpos);
			continue;
		}
		(void)console_take();
		memset(buf, 0, sizeof(buf));
		KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, r.len, true, &resid), r.error);
		if (r.resid >= 0)
			KT_EXPECT_EQ(resid, r.resid);
		if (r.fill >= 0)
			KT_EXPECT_EQ(buf[0], r.fill);
		KT_EXPECT_EQ(tpos, r.tpos);
		if (r.msg != nullptr)
			KT_EXPECT(strstr(console_take(), r.msg) != nullptr);
	}
	(void)stclose(rew, FREAD, S_IFCHR, nullptr);
}

// ---- the driver for other devices ----


namespace {
// The tape flags the sense rules set and read, by their values.
constexpr int T_FIXED = 0x8, T_FM = 0x10, T_ERR = 0x20, T_EOD = 0x200, T_TWO_FM = 0x400,
	T_EARLY = 0x2000, T_EOM = 0x4000, T_POS = 0x8000;
constexpr int T_MASK = T_FIXED | T_FM | T_ERR | T_EOD | T_TWO_FM | T_EARLY | T_EOM | T_POS;
constexpr int Q_PROBE = 0x2;
constexpr int NO = -999;	// a residual not checked

// A sense record given to the tape driver and what it must make of it.
struct st_sense_row {
	int flags;		// the tape's flags before
	uint32_t blksize;
	bool probe, media_in, pos_unknown;
	uint8_t code, key, bits;
	int32_t info;		// the information field (the record is valid with 0x80 in code)
	int buflen;
	bool bp;
	int ctl, tries;
	int want, want_leftover, want_flags;
	int64_t fileno, blkno;
	uint32_t want_blksize;
	int io_resid, ctl_resid;
	const char *msg;	// a piece of the console's output, null: silence
};
}  // namespace

// What the tape driver makes of a check condition, in variable and fixed
// block mode, and what it leaves to the generic rules.
KTEST(st, sense_bits_move_the_position_and_owe_errors_in_both_block_modes)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = tpos = 0;
	const dev_t rew = makedev(25, 0);
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	struct scsipi_periph *p = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(p != nullptr);
	auto *st = (struct st_private *)device_private(p->periph_dev);
	const int flags0 = st->flags & ~T_MASK, state0 = p->periph_state, quirks0 = st->quirks;
	const uint32_t bs0 = st->blksize;
	static struct buf iobuf;
	const int F = T_FIXED;
	const st_sense_row rows[] = {
		// Variable blocks: the end of medium fails a transfer silently...
		{0, 0, false, true, false, 0xf0, 0, 0x40, 100, 512, true, 0, 0,
			EIO, 100, 0, 3, 7, 0, 100, NO, nullptr},
		{0, 0, false, true, false, 0xf0, 0, 0x40, 0, 512, false, 0, 0,
			EIO, 512, 0, 3, 7, 0, NO, 0, nullptr},
		// ... except past the early warning.
		{T_EARLY, 0, false, true, false, 0xf0, 0, 0x40, 100, 512, true, 0, 0,
			0, 100, T_EARLY | T_EOM, 3, 7, 0, 100, NO, nullptr},
		// A filemark: the next file, where the file is known.
		{0, 0, false, true, false, 0xf0, 0, 0x80, 512, 512, true, 0, 0,
			0, 512, T_POS, 4, 0, 0, 512, NO, nullptr},
		{0, 0, false, true, true, 0xf0, 0, 0x80, 512, 512, true, 0, 0,
			0, 512, 0, -1, -1, 0, 512, NO, nullptr},
		{0, 0, false, true, false, 0xf1, 0, 0x80, 512, 512, true, 0, 0,
			0, 512, T_POS, 4, 0, 0, 512, NO, nullptr},
		// A record longer than the buffer fails; a shorter one is a block.
		{0, 0, false, true, false, 0xf0, 0, 0x20, -100, 512, true, 0, 0,
			EIO, -100, 0, 3, 7, 0, -100, NO, "Sense Key 0x00, info = -100 (decimal)\n"},
		{0, 0, false, true, false, 0xf0, 0, 0x20, -100, 512, true, XS_CTL_QUIET, 0,
			EIO, -100, 0, 3, 7, 0, -100, NO, nullptr},
		{0, 0, false, true, false, 0xf0, 0, 0x20, 100, 512, true, 0, 0,
			0, 100, T_POS, 3, 8, 0, 100, NO, nullptr},
		{0, 0, true, true, false, 0xf0, 0, 0x20, 100, 512, true, 0, 0,
			0, 100, T_POS, 3, 8, 0, 100, NO, nullptr},
		{0, 0, false, true, true, 0xf0, 0, 0x20, 100, 512, true, 0, 0,
			0, 100, 0, -1, -1, 0, 100, NO, nullptr},
		{0, 0, false, true, false, 0x70, 0, 0x20, 0, 512, true, 0, 0,
			0, 512, T_POS, 3, 8, 0, 512, NO, nullptr},
		// Probing the block size: a short record takes 512 bytes off.
		{0, 1024, true, false, false, 0xf0, 0, 0x20, 100, 512, true, 0, 0,
			0, 100, 0, 3, 7, 512, 100, NO, nullptr},
		{0, 512, true, false, false, 0xf0, 0, 0x20, 100, 512, true, 0, 0,
			0, 100, 0, 3, 7, 0, 100, NO, nullptr},
		{0, 511, true, false, false, 0xf0, 0, 0x20, 100, 512, true, 0, 0,
			0, 100, 0, 3, 7, 511, 100, NO, nullptr},
		// Blank: the end of data once, then the generic rule.
		{0, 0, false, true, false, 0xf0, 8, 0, 0, 512, true, 0, 0,
			0, 512, T_EOD, -1, -1, 0, 0, NO, nullptr},
		{T_EOD, 0, false, true, false, 0xf0, 8, 0, 0, 512, true, 0, 0,
			0, 0, T_EOD, 3, 7, 0, 0, NO, "no data found, requested size: 0 (decimal)\n"},
		{T_TWO_FM, 0, false, true, false, 0xf0, 8, 0, 0, 512, true, 0, 0,
			0, 0, T_TWO_FM, 3, 7, 0, 0, NO, "no data found, requested size: 0 (decimal)\n"},
		{0, 1024, true, false, false, 0xf0, 8, 0, 0, 512, true, 0, 0,
			0, 0, 0, 3, 7, 512, 0, NO, "no data found"},
		{0, 0, false, true, false, 0xf0, 3, 0, 5, 512, true, 0, 0,
			EIO, 5, 0, 3, 7, 0, 5, NO, "medium error, info = 5 (decimal)\n"},
		{0, 0, false, true, false, 0xf2, 3, 0x80, 5, 512, true, 0, 0,
			EIO, 0, 0, 3, 7, 0, NO, NO, "Sense Error Code 0x72"},
		// Fixed blocks: residuals count blocks.
		{F, 512, false, true, false, 0xf0, 13, 0, 2, 2048, true, 0, 0,
			0, 1024, F | T_ERR, 3, 7, 512, 1024, NO, "Sense Key 0x0d, requested size: 2 (decimal)\n"},
		{F, 512, false, true, false, 0xf0, 0, 0x40, 3, 2048, true, 0, 0,
			0, 0, F | T_ERR | T_EOM, 3, 7, 512, 1536, NO, nullptr},
		{F | T_EARLY, 512, false, true, false, 0xf0, 0, 0x40, 3, 2048, false, 0, 0,
			0, 1536, F | T_EARLY | T_EOM, 3, 7, 512, NO, 3, nullptr},
		{F, 512, false, true, false, 0xf0, 0, 0x80, 4, 2048, true, 0, 0,
			0, 2048, F | T_FM | T_POS, 4, 0, 512, 2048, NO, nullptr},
		{F | T_ERR, 512, false, true, false, 0xf0, 0, 0x80, 4, 2048, true, 0, 0,
			0, 2048, F | T_FM | T_POS, 4, 0, 512, 2048, NO, nullptr},
		{F | T_ERR, 512, false, true, false, 0xf0, 0, 0x80, 3, 2048, true, 0, 0,
			0, 1536, F | T_ERR | T_FM | T_POS, 4, 0, 512, 1536, NO, nullptr},
		{F | T_ERR, 512, false, true, false, 0xf0, 0, 0x20, 4, 2048, true, 0, 0,
			EIO, 2048, F | T_POS, 3, 11, 512, 2048, NO, "Sense Key 0x00, info = 4 (decimal)\n"},
		{F, 512, false, true, false, 0xf0, 0, 0x20, 1, 1024, true, 0, 0,
			0, 512, F | T_ERR | T_POS, 3, 9, 512, 512, NO, "block wrong size, 1 blocks residual\n"},
		{F | T_POS, 512, false, true, false, 0xf0, 0, 0x20, 1, 1024, true, 0, 0,
			0, 512, F | T_ERR | T_POS, 3, 7, 512, 512, NO, "block wrong size, 1 blocks residual\n"},
		{F, 512, false, true, true, 0xf0, 0, 0x20, 1, 1024, true, 0, 0,
			0, 512, F | T_ERR, -1, -1, 512, 512, NO, "block wrong size, 1 blocks residual\n"},
		{F, 1024, true, false, false, 0xf0, 0, 0x20, 1, 2048, true, 0, 0,
			0, 1024, F | T_ERR, 3, 7, 512, 1024, NO, "block wrong size, 1 blocks residual\n"},
		{F, 512, true, false, false, 0xf0, 0, 0x20, 1, 2048, true, 0, 0,
			0, 512, F | T_ERR, 3, 7, 0, 512, NO, "block wrong size, 1 blocks residual\n"},
		{F, 511, true, false, false, 0xf0, 0, 0x20, 1, 2048, true, 0, 0,
			0, 511, F | T_ERR, 3, 7, 511, 511, NO, "block wrong size, 1 blocks residual\n"},
		{F, 512, false, true, false, 0x70, 0, 0x20, 0, 2048, true, 0, 0,
			EIO, 2048, F | T_POS, 3, 11, 512, 2048, NO, "Sense Key 0x00\n"},
		{F, 512, false, true, false, 0xf0, 11, 0, 1, 1024, false, 0, 1,
			ERESTART, 512, F, 3, 7, 512, NO, 1, "command aborted, cmd 0x8, info 0x1\n"},
	};
	int (*const saved)(struct scsipi_xfer *, int) = scsipi_print_sense;
	scsipi_print_sense = [](struct scsipi_xfer *, int) { return 0; };
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		st->flags = flags0 | c.flags;
		st->blksize = c.blksize;
		st->quirks = c.probe ? Q_PROBE : 0;
		st->fileno = c.pos_unknown ? -1 : 3;
		st->blkno = c.pos_unknown ? -1 : 7;
		st->last_io_resid = st->last_ctl_resid = 0x5555;
		p->periph_state = c.media_in ? state0 | PSTATE_MEDIA_IN : state0 & ~PSTATE_MEDIA_IN;
		struct scsipi_xfer *xs = scsipi_get_xs(p, c.ctl);
		xs->xs_cdb = xs->xs_cdbbuf;
		xs->xs_cdb[0] = 0x08;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		xs->xs_sensebuf[0] = c.code;
		xs->xs_sensebuf[2] = (uint8_t)(c.key | c.bits);
		put(xs->xs_sensebuf + 3, (uint32_t)c.info, 4);
		xs->xs_sensebuf[12] = 0x33;
		xs->xs_sensebuf[13] = 0x44;
		xs->xs_buflen = c.buflen;
		xs->xs_leftover = 0;
		xs->xs_tries_left = c.tries;
		xs->xs_iobuf = c.bp ? &iobuf : nullptr;
		(void)console_take();
		KT_EXPECT_EQ(row | (uint32_t)scsipi_interpret_sense(xs), row | (uint32_t)c.want);
		KT_EXPECT_EQ(row | (uint32_t)xs->xs_leftover, row | (uint32_t)c.want_leftover);
		KT_EXPECT_EQ(row | (uint32_t)(st->flags & T_MASK), row | (uint32_t)c.want_flags);
		KT_EXPECT_EQ(row | (uint32_t)st->fileno, row | (uint32_t)c.fileno);
		KT_EXPECT_EQ(row | (uint32_t)st->blkno, row | (uint32_t)c.blkno);
		KT_EXPECT_EQ(row | st->blksize, row | c.want_blksize);
		if (c.io_resid != NO)
			KT_EXPECT_EQ(row | (uint32_t)st->last_io_resid, row | (uint32_t)c.io_resid);
		else
			KT_EXPECT_EQ(row | (uint32_t)st->last_io_resid, row | 0x5555u);
		if (c.ctl_resid != NO)
			KT_EXPECT_EQ(row | (uint32_t)st->last_ctl_resid, row | (uint32_t)c.ctl_resid);
		else
			KT_EXPECT_EQ(row | (uint32_t)st->last_ctl_resid, row | 0x5555u);
		if ((c.code & 0x7f) != 0x72) {
			KT_EXPECT_EQ(row | st->sense_key, row | c.key);
			const int32_t info = (c.code & 0x80) ? c.info : (c.flags & T_FIXED) ?
			    c.buflen / (int)c.blksize : c.buflen;
			KT_EXPECT_EQ(row | st->sense_info, row | (uint16_t)info);
			KT_EXPECT_EQ(row | st->asc, row | 0x33u);
			KT_EXPECT_EQ(row | st->ascq, row | 0x44u);
		}
		const char *out = console_take();
		if (c.msg == nullptr ? *out != '\0' : strstr(out, c.msg) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, c.msg == nullptr ? "" : c.msg);
		}
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
	scsipi_print_sense = saved;
	st->flags = flags0;
	st->blksize = bs0;
	st->quirks = quirks0;
	st->fileno = st->blkno = 0;
	p->periph_state = state0;

	// Becoming ready: held for a second and tried again, one hold however
	// often it comes.
	const int holds = p->periph_holds;
	for (int k = 0; k < 2; k++) {
		struct scsipi_xfer *xs = scsipi_get_xs(p, 0);
		xs->xs_cdb = xs->xs_cdbbuf;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		xs->xs_sensebuf[0] = 0x70;
		xs->xs_sensebuf[2] = 2;
		xs->xs_sensebuf[12] = 0x04;
		xs->xs_sensebuf[13] = 0x01;
		KT_EXPECT_EQ(scsipi_interpret_sense(xs), ERESTART);
		KT_EXPECT_EQ(p->periph_holds, holds + 1);
		KT_EXPECT(callout_pending(&p->periph_thaw_timer));
		xs->xs_sensebuf[13] = 0x02;
		// Another not-ready code is the generic rule's.
		(void)console_take();
		KT_EXPECT_EQ(scsipi_interpret_sense(xs), EIO);
		KT_EXPECT_EQ(p->periph_holds, holds + 1);
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
	}
	int s = splbio();
	callout_stop(&p->periph_thaw_timer);
	p->periph_holds = holds;
	splx(s);
	p->periph_state = state0;
	// A periph not in use is the generic rules' altogether.
	p->periph_state &= ~PSTATE_IN_USE;
	struct scsipi_xfer *xs = scsipi_get_xs(p, 0);
	xs->xs_cdb = xs->xs_cdbbuf;
	memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
	xs->xs_sensebuf[0] = 0xf0;
	xs->xs_sensebuf[2] = 0x80;
	put(xs->xs_sensebuf + 3, 77, 4);
	xs->xs_buflen = 512;
	xs->xs_leftover = 0;
	st->fileno = 3;
	KT_EXPECT_EQ(scsipi_interpret_sense(xs), 0);
	KT_EXPECT_EQ(st->fileno, 3);
	KT_EXPECT_EQ(xs->xs_leftover, 0);
	KT_EXPECT_EQ(st->sense_info, 77);
	s = splbio();
	scsipi_put_xs(xs);
	splx(s);
	p->periph_state = state0;
	st->fileno = 0;
	KT_EXPECT_EQ(stclose(rew, FREAD, S_IFCHR, nullptr), 0);
}

// Spacing and filemarks by what the owed conditions make of them: an error
// owed before moving forward, a filemark or the end of data just read
// counting as one already passed, and the commands and positions that
// follow.
KTEST(st, spacing_pays_owed_errors_and_counts_filemarks_already_passed)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = tpos = 0;
	for (int i = 0; i < 12; i++)
		tape[ntape++] = {i % 2 ? 0 : 512, (uint8_t)i};
	const dev_t rew = makedev(25, 0);
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	struct scsipi_periph *p = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(p != nullptr);
	auto *st = (struct st_private *)device_private(p->periph_dev);
	const int flags0 = st->flags & ~T_MASK;
	const int B = 0, FM = 1, EOM = 3;
	const struct {
		int flags, what, number;
		bool pos_unknown;
		int want, want_flags;
		int64_t fileno, blkno;
		struct want_cmd sent[2];
		int nsent;
	} rows[] = {
		// Blocks: forward pays an owed condition, backward clears it.
		{T_ERR | T_FM, B, 2, false, EIO, 0, 3, 7, {}, 0},
		{T_EOD, B, -1, false, EIO, 0, 3, 7, {}, 0},
		{T_ERR, B, 0, false, 0, T_ERR, 3, 7, {}, 0},
		{T_ERR | T_EOM, B, -1, false, 0, 0, 3, 6,
			{{{0x11, 0, 0xff, 0xff, 0xff, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{T_FM | T_ERR, B, -1, false, 0, 0, 2, -1,
			{{{0x11, 1, 0xff, 0xff, 0xff, 0}, 6, 0, 0, 14400000, 0},
			 {{0x11, 0, 0xff, 0xff, 0xff, 0}, 6, 0, 0, 14400000, 0}}, 2},
		{0, B, 0, false, 0, 0, 3, 7, {}, 0},
		{0, B, 3, false, 0, 0, 3, 10, {{{0x11, 0, 0, 0, 3, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{0, B, 3, true, 0, 0, -1, -1, {{{0x11, 0, 0, 0, 3, 0}, 6, 0, 0, 14400000, 0}}, 1},
		// Filemarks.
		{T_ERR, FM, 1, false, EIO, 0, 3, 7, {}, 0},
		{T_ERR, FM, -1, false, 0, 0, 2, -1, {{{0x11, 1, 0xff, 0xff, 0xff, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{T_FM, FM, 1, false, 0, 0, 3, 7, {}, 0},
		{T_FM, FM, 2, false, 0, 0, 4, 0, {{{0x11, 1, 0, 0, 1, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{T_EOD, FM, -1, false, 0, 0, 3, 7, {}, 0},
		{T_EOD, FM, -2, false, 0, 0, 2, -1, {{{0x11, 1, 0xff, 0xff, 0xff, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{T_EOD, FM, 1, false, 0, T_EOD, 4, 0, {{{0x11, 1, 0, 0, 1, 0}, 6, 0, 0, 14400000, 0}}, 1},
		{0, FM, 2, true, 0, 0, -1, -1, {{{0x11, 1, 0, 0, 2, 0}, 6, 0, 0, 14400000, 0}}, 1},
		// The end of medium.
		{T_EOM, EOM, 0, false, 0, 0, 3, 7, {}, 0},
		{T_ERR, EOM, 0, false, EIO, 0, 3, 7, {}, 0},
		{T_FM, EOM, 0, false, 0, 0, -1, -1, {{{0x11, 3, 0, 0, 0, 0}, 6, 0, 0, 14400000, 0}}, 1},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		st->flags = flags0 | c.flags;
		st->fileno = c.pos_unknown ? -1 : 3;
		st->blkno = c.pos_unknown ? -1 : 7;
		tpos = 4;
		const int from = h->nops;
		KT_EXPECT_EQ(row | (uint32_t)st_space(st, c.number, c.what, 0), row | (uint32_t)c.want);
		KT_EXPECT_EQ(row | (uint32_t)(st->flags & T_MASK), row | (uint32_t)c.want_flags);
		KT_EXPECT_EQ(row | (uint32_t)st->fileno, row | (uint32_t)c.fileno);
		KT_EXPECT_EQ(row | (uint32_t)st->blkno, row | (uint32_t)c.blkno);
		expect_sent(h, from, c.sent, c.nsent, (u_long)(i + 1));
	}

	// Filemarks written: one after one is the closing pair, two or more
	// close at once, a drive that takes no count gets none.
	constexpr int T_DATA = 0x4, T_ONE = 0x100;
	const struct {
		int flags, quirks, number;
		int want, want_flags;
		int64_t fileno;
		uint8_t count;
		int nsent;
	} marks[] = {
		{T_DATA, 0, 1, 0, T_DATA | T_ONE, 4, 1, 1},
		{T_DATA | T_ONE | T_ERR, 0, 1, 0, T_ONE, 4, 1, 1},
		{T_DATA | T_EOM, 0, 2, 0, 0, 5, 2, 1},
		{T_DATA, 0, 0, 0, T_DATA, 3, 0, 1},
		{T_DATA, 0, -1, EINVAL, T_DATA, 3, 0, 0},
		{T_DATA, 0x80, 1, 0, T_DATA | T_ONE, 4, 0, 1},
	};
	for (size_t i = 0; i < sizeof(marks) / sizeof(marks[0]); i++) {
		const auto &c = marks[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		st->flags = flags0 | c.flags;
		const int q = st->quirks;
		st->quirks = c.quirks;
		st->fileno = 3;
		const int from = h->nops;
		KT_EXPECT_EQ(row | (uint32_t)st_write_filemarks(st, c.number, 0), row | (uint32_t)c.want);
		st->quirks = q;
		KT_EXPECT_EQ(row | (uint32_t)(st->flags & (T_MASK | T_DATA | T_ONE)), row | (uint32_t)c.want_flags);
		KT_EXPECT_EQ(row | (uint32_t)st->fileno, row | (uint32_t)c.fileno);
		const struct want_cmd wfm = {{0x10, 0, 0, 0, c.count, 0}, 6, 0, 0, 720000, 0};
		expect_sent(h, from, &wfm, c.nsent, (u_long)(i + 1));
	}
	// The end of data: two marks where the format wants them, and back
	// over them to stay before them.
	const struct {
		int flags;
		bool position;
		int nmarks;
	} eods[] = {
		{0, true, 0},
		{T_DATA, false, 1},
		{T_DATA | T_TWO_FM, true, 2},
		{T_DATA | T_TWO_FM | T_ONE, true, 1},
	};
	for (size_t i = 0; i < sizeof(eods) / sizeof(eods[0]); i++) {
		const auto &c = eods[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		st->flags = flags0 | c.flags;
		st->fileno = 3;
		int n = -1;
		const int from = h->nops;
		KT_EXPECT_EQ(row | (uint32_t)st_check_eod(st, c.position, &n, 0), row);
		KT_EXPECT_EQ(row | (uint32_t)n, row | (uint32_t)c.nmarks);
		struct want_cmd w[2] = {{{0x10, 0, 0, 0, (uint8_t)c.nmarks, 0}, 6, 0, 0, 720000, 0},
			{{0x11, 1, 0xff, 0xff, (uint8_t)(0x100 - c.nmarks), 0}, 6, 0, 0, 14400000, 0}};
		expect_sent(h, from, w, c.nmarks == 0 ? 0 : c.position ? 2 : 1, (u_long)(i + 1));
		KT_EXPECT_EQ(row | (uint32_t)st->fileno, row | (uint32_t)(c.nmarks == 0 || c.position ? 3 : 4));
	}
	st->flags = flags0;
	st->fileno = st->blkno = 0;
	KT_EXPECT_EQ(stclose(rew, FREAD, S_IFCHR, nullptr), 0);
}

// The mode requests by the MODE SELECT they send (buffering, density, a
// fixed block size inside the drive's limits), the early warning, the
// status record, and the transfers the strategy routine refuses.
KTEST(st, mode_requests_select_their_mode_and_the_status_record_shows_it)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = tpos = 0;
	const dev_t rew = makedev(25, 0);
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	struct scsipi_periph *p = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(p != nullptr);
	auto *st = (struct st_private *)device_private(p->periph_dev);
	KT_EXPECT_EQ(st->blkmin, 512u);
	KT_EXPECT_EQ(st->blkmax, 65535u);
	const struct {
		short op;
		int count;
		int want;
		int selects;		// MODE SELECTs it sends
		uint8_t b2, density;	// the select's buffered-mode byte and density
		uint32_t blksize;	// its block length, and the driver's after
		int fixed;		// TAPE_FIXED_BLOCKS after
	} ops[] = {
		{MTSETBLK, 511, EINVAL, 0, 0, 0, 0, 0},
		{MTSETBLK, 65536, EINVAL, 0, 0, 0, 0, 0},
		{MTSETBLK, 512, 0, 1, 0x10, 0, 512, 1},
		{MTSETBLK, 65535, 0, 1, 0x10, 0, 65535, 1},
		{MTBUFOFF, 0, 0, 1, 0x00, 0, 65535, 1},
		{MTBUFON, 0, 0, 1, 0x10, 0, 65535, 1},
		{MTSETDENS, 256, EINVAL, 0, 0, 0, 65535, 1},
		{MTSETDENS, -1, EINVAL, 0, 0, 0, 65535, 1},
		{MTSETDENS, 255, 0, 1, 0x10, 255, 65535, 1},
		{MTSETDENS, 0x13, 0, 1, 0x10, 0x13, 65535, 1},
		{MTSETBLK, 0, 0, 1, 0x10, 0x13, 0, 0},
	};
	for (size_t i = 0; i < sizeof(ops) / sizeof(ops[0]); i++) {
		const auto &c = ops[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		struct mtop mt = {c.op, 0, c.count};
		const int from = h->nops;
		memset(tape_select, 0xee, sizeof(tape_select));
		KT_EXPECT_EQ(row | (uint32_t)stioctl(rew, MTIOCOPER, &mt, FREAD, nullptr), row | (uint32_t)c.want);
		int selects = 0;
		for (int k = from; k < h->nops; k++)
			selects += h->sent[k].cdb[0] == 0x15;
		KT_EXPECT_EQ(row | (uint32_t)selects, row | (uint32_t)c.selects);
		if (c.want == 0) {
			KT_EXPECT_EQ(row | tape_select[2], row | c.b2);
			KT_EXPECT_EQ(row | tape_select[3], row | 8u);
			KT_EXPECT_EQ(row | tape_select[4], row | c.density);
			KT_EXPECT_EQ(row | (uint32_t)be(tape_select + 9, 3), row | c.blksize);
		}
		KT_EXPECT_EQ(row | st->blksize, row | c.blksize);
		KT_EXPECT_EQ(row | (uint32_t)((st->flags & T_FIXED) != 0), row | (uint32_t)c.fixed);
	}
	// The early warning, set and cleared.
	struct mtop ew = {MTEARLYW, 0, 1};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &ew, FREAD, nullptr), 0);
	KT_EXPECT_EQ(st->flags & T_EARLY, T_EARLY);
	ew.mt_count = 0;
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &ew, FREAD, nullptr), 0);
	KT_EXPECT_EQ(st->flags & T_EARLY, 0);
	struct mtop bad = {99, 0, 0};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &bad, FREAD, nullptr), EINVAL);
	KT_EXPECT_EQ(stioctl(rew, MTIOCIGNEOT, nullptr, FREAD, nullptr), 0);
	KT_EXPECT_EQ(stioctl(rew, MTIOCENAEOT, nullptr, FREAD, nullptr), 0);

	// The status record, whose sense fields are read once.
	st->fileno = 5;
	st->blkno = 9;
	st->sense_key = 3;
	st->sense_info = 77;
	struct mtget g;
	memset(&g, 0xee, sizeof(g));
	KT_EXPECT_EQ(stioctl(rew, MTIOCSTATUS, &g, FREAD, nullptr), 0);
	KT_EXPECT_EQ(g.mt_type, 7);
	KT_EXPECT_EQ(g.mt_dsreg, (st->flags & 0x80) ? 0x13 : 0x03);
	KT_EXPECT_EQ(g.mt_erreg, 3);
	KT_EXPECT_EQ(g.mt_resid, 77);
	KT_EXPECT_EQ(g.mt_fileno, 5);
	KT_EXPECT_EQ(g.mt_blkno, 9);
	KT_EXPECT_EQ(g.mt_blksiz, 0);
	KT_EXPECT_EQ(g.mt_density, 0x13);
	KT_EXPECT_EQ(st->sense_key, 0);
	KT_EXPECT_EQ(st->sense_info, 0);
	KT_EXPECT_EQ(stioctl(rew, MTIOCSTATUS, &g, FREAD, nullptr), 0);
	KT_EXPECT_EQ(g.mt_erreg, 0);
	KT_EXPECT_EQ(g.mt_resid, 0);

	// The strategy routine: an empty transfer is done, a negative block
	// refused; variable records inside the limits, fixed ones whole blocks.
	static uint8_t buf[65536 + 512];
	int resid = -1;
	const struct {
		bool fixed;
		int len;
		int want;
		const char *msg;
	} xfers[] = {
		{false, 0, 0, nullptr},
		{false, 511, EIO, "st0: bad request, must be between 512 and 65535\n"},
		{false, 512, 0, nullptr},
		{false, 65535, 0, nullptr},
		{false, 65536, EIO, "st0: bad request, must be between 512 and 65535\n"},
		{true, 700, EIO, "st0: bad request, must be multiple of 512\n"},
		{true, 1024, 0, nullptr},
	};
	for (size_t i = 0; i < sizeof(xfers) / sizeof(xfers[0]); i++) {
		const auto &c = xfers[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		if (c.fixed) {
			st->flags |= T_FIXED;
			st->blksize = 512;
		} else {
			st->flags &= ~T_FIXED;
			st->blksize = 0;
		}
		ntape = tpos = 0;
		st->flags &= ~T_MASK | T_FIXED;
		const int from = h->nops;
		(void)console_take();
		KT_EXPECT_EQ(row | (uint32_t)tdisk_rw(ststrategy, rew, 0, buf, c.len, true, &resid),
		    row | (uint32_t)c.want);
		const char *out = console_take();
		if (c.msg == nullptr ? *out != '\0' : strstr(out, c.msg) == nullptr) {
			KT_EXPECT_EQ(row, 0u);
			KT_EXPECT_STREQ(out, c.msg == nullptr ? "" : c.msg);
		}
		// What is refused or empty reaches no drive.
		KT_EXPECT_EQ(row | (uint32_t)(h->nops > from), row | (uint32_t)(c.want == 0 && c.len != 0));
	}
	st->flags &= ~(T_MASK | T_FIXED);
	st->blksize = 0;
	KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, -1, buf, 512, true, &resid), EINVAL);
	st->fileno = st->blkno = 0;
	KT_EXPECT_EQ(stclose(rew, FREAD, S_IFCHR, nullptr), 0);
}

// Every command of a mount, a written and a read record and the closing
// by its tries and time limit, and the transfers' length fields.
KTEST(st, every_command_of_a_mount_and_a_transfer_has_its_tries_and_time_limit)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = tpos = 0;
	const dev_t rew = makedev(25, 0);
	h->nops = 0;
	KT_ASSERT_EQ(stopen(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	static uint8_t buf[1024];
	memset(buf, 0x5c, sizeof(buf));
	int resid = -1;
	KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, 700, false, &resid), 0);
	struct mtop rw = {MTREWIND, 0, 1};
	KT_EXPECT_EQ(stioctl(rew, MTIOCOPER, &rw, FREAD, nullptr), 0);
	KT_EXPECT_EQ(tdisk_rw(ststrategy, rew, 0, buf, 700, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(stclose(rew, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	KT_EXPECT_LT(h->nops, 64);
	int seen[256] = {};
	for (int i = 0; i < h->nops && i < 64; i++) {
		const auto &c = h->sent[i];
		const uint64_t row = (uint64_t)(i + 1) << 40 | (uint64_t)c.cdb[0] << 32;
		seen[c.cdb[0]]++;
		int tries = 4, time_ms = 30000;
		const uint32_t len = (uint32_t)be(c.cdb + 2, 3);
		switch (c.cdb[0]) {
		case 0x00:
			time_ms = 10000;
			break;
		case 0x05:	// READ BLOCK LIMITS
			KT_EXPECT_EQ(row | (uint32_t)c.buflen, row | 6u);
			break;
		case 0x1a:
		case 0x15:	// MODE SENSE and SELECT: the length in byte 4
			KT_EXPECT_EQ(row | c.cdb[4], row | (uint32_t)c.buflen);
			break;
		case 0x1e:
			time_ms = 5000;
			break;
		case 0x08:
		case 0x0a:	// a variable record: its bytes in bytes 2-4
			tries = 0;
			time_ms = 180000;
			KT_EXPECT_EQ(row | c.cdb[1], row);
			KT_EXPECT_EQ(row | len, row | 700u);
			KT_EXPECT_EQ(row | (uint32_t)c.buflen, row | 700u);
			KT_EXPECT_EQ(row | (uint32_t)(c.ctl & (XS_CTL_IN | XS_CTL_OUT)),
			    row | (uint32_t)(c.cdb[0] == 0x08 ? XS_CTL_IN : XS_CTL_OUT));
			break;
		case 0x10:	// WRITE FILEMARKS
			tries = 0;
			time_ms = 720000;
			break;
		case 0x01:
		case 0x1b:
			time_ms = 14400000;
			break;
		case 0x11:
			tries = 0;
			time_ms = 14400000;
			break;
		default:
			KT_EXPECT_EQ(row, 0u);
		}
		KT_EXPECT_EQ(row | (uint32_t)c.cdblen, row | 6u);
		KT_EXPECT_EQ(row | (uint32_t)c.tries, row | (uint32_t)tries);
		KT_EXPECT_EQ(row | (uint32_t)c.time_ms, row | (uint32_t)time_ms);
	}
	KT_EXPECT_EQ(seen[0x0a], 1);
	KT_EXPECT_EQ(seen[0x08], 1);
	KT_EXPECT_GT(seen[0x05], 0);
	KT_EXPECT_GT(seen[0x1a], 0);
	KT_EXPECT_GT(seen[0x10], 0);
}

// A mount's block mode by what the drive reports: one block size in its
// limits is fixed blocks of it, a cartridge density fixed 512-byte blocks
// closed by one filemark, anything else variable blocks closed by two;
// write protection shows in the status. A second open is busy; a failed
// load gives everything back; the unload device ejects at close.
KTEST(st, a_mount_takes_its_block_mode_from_the_limits_and_density)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = tpos = 0;
	const dev_t rew = makedev(25, 0), unload = makedev(25, 2);
	struct scsipi_periph *p = scsipi_lookup_periph(&h->c, 0, 0);
	KT_ASSERT(p != nullptr);
	auto *st = (struct st_private *)device_private(p->periph_dev);
	const struct {
		uint32_t blkmin, blkmax;
		uint8_t density;
		bool wp;
		bool fixed;
		uint32_t blksize;
		bool two_fm;
	} rows[] = {
		{512, 65535, 0x00, false, false, 0, true},
		{1024, 1024, 0x00, false, true, 1024, true},
		{0, 0, 0x00, false, false, 0, true},
		{512, 65535, 0x05, false, true, 512, false},
		{512, 65535, 0x04, false, true, 512, false},
		{512, 65535, 0x0f, false, true, 512, false},
		{512, 65535, 0x12, false, true, 512, false},
		{512, 65535, 0x45, false, true, 512, false},
		{512, 65535, 0x47, false, true, 512, false},
		{512, 65535, 0x03, false, false, 0, true},
		{512, 65535, 0x06, false, false, 0, true},
		{512, 65535, 0x0e, false, false, 0, true},
		{512, 65535, 0x13, false, false, 0, true},
		{512, 65535, 0x46, false, false, 0, true},
		{512, 65535, 0x00, true, false, 0, true},
	};
	const int refs = h->a.hba_refs;
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		tape_blkmin = c.blkmin;
		tape_blkmax = c.blkmax;
		tape_density = c.density;
		tape_wp = c.wp;
		KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
		KT_EXPECT_EQ(row | (uint32_t)((st->flags & T_FIXED) != 0), row | (uint32_t)c.fixed);
		KT_EXPECT_EQ(row | st->blksize, row | c.blksize);
		KT_EXPECT_EQ(row | (uint32_t)((st->flags & T_TWO_FM) != 0), row | (uint32_t)c.two_fm);
		KT_EXPECT_EQ(row | st->density, row | c.density);
		KT_EXPECT_EQ(row | st->blkmin, row | c.blkmin);
		KT_EXPECT_EQ(row | st->blkmax, row | c.blkmax);
		struct mtget g;
		KT_EXPECT_EQ(stioctl(rew, MTIOCSTATUS, &g, FREAD, nullptr), 0);
		KT_EXPECT_EQ(row | (uint32_t)g.mt_dsreg, row | (c.wp ? 0x13u : 0x03u));
		KT_EXPECT_EQ(row | (uint32_t)g.mt_blksiz, row | c.blksize);
		KT_EXPECT_EQ(row | (uint32_t)stclose(rew, FREAD, S_IFCHR, nullptr), row);
		KT_EXPECT_EQ(row | (uint32_t)h->a.hba_refs, row | (uint32_t)refs);
	}
	tape_blkmin = 512;
	tape_blkmax = 65535;
	tape_density = 0;
	tape_wp = false;

	// A second open is busy and takes no reference.
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	(void)console_take();
	KT_EXPECT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), EBUSY);
	KT_EXPECT(strstr(console_take(), "st0: already open\n") != nullptr);
	KT_EXPECT_EQ(h->a.hba_refs, refs + 1);
	KT_EXPECT_EQ(stclose(rew, FREAD, S_IFCHR, nullptr), 0);
	// A load that fails: no reference, not in use, not mounted.
	h->steps[0] = {XS_R_OK, 0, 0, 0};
	h->steps[1] = {XS_R_DRVFAIL, 0, 0, 0};
	h->nsteps = 2;
	h->next = h->nops = 0;
	KT_EXPECT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), EIO);
	KT_EXPECT_EQ(h->sent[1].cdb[0], 0x1b);
	KT_EXPECT_EQ(h->sent[1].cdb[4], 1);
	KT_EXPECT_EQ(h->a.hba_refs, refs);
	KT_EXPECT_EQ(p->periph_state & PSTATE_IN_USE, 0);
	KT_EXPECT_EQ(st->flags & 0x840, 0);
	h->nsteps = h->next = 0;
	// The unload device: rewound and unloaded at close.
	KT_ASSERT_EQ(stopen(unload, FREAD, S_IFCHR, nullptr), 0);
	h->nops = 0;
	KT_EXPECT_EQ(stclose(unload, FREAD, S_IFCHR, nullptr), 0);
	bool rewound = false, unloaded = false;
	for (int k = 0; k < h->nops; k++) {
		rewound = rewound || h->sent[k].cdb[0] == 0x01;
		unloaded = unloaded || (h->sent[k].cdb[0] == 0x1b && h->sent[k].cdb[4] == 0);
	}
	KT_EXPECT(rewound);
	KT_EXPECT(unloaded);
	KT_EXPECT_EQ(st->fileno, -1);
	KT_EXPECT_EQ(st->flags & 0x800, 0);
	KT_EXPECT_EQ(p->periph_state & PSTATE_MEDIA_IN, 0);
	KT_EXPECT_EQ(h->a.hba_refs, refs);
}

// READ POSITION: the command by the form asked, an unknown position
// refused, a hardware position after writing flushes the drive's buffer
// first (WRITE FILEMARKS of none).
KTEST(st, read_position_by_form_an_unknown_position_and_the_flush_before_it)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 1, 3, 0, 0, "ZRVX");
	h->targets[0].inq[1] = 0x80;
	h->targets[0].tape = true;
	extern struct cfattach st_scsibus_ca;
	(void)config_cfattach_detach("st", &st_scsibus_ca);
	KT_ASSERT_EQ(config_cfattach_attach("st", &st_scsibus_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	ntape = 0;
	tpos = 7;
	const dev_t rew = makedev(25, 0);
	KT_ASSERT_EQ(stopen(rew, FREAD, S_IFCHR, nullptr), 0);
	struct scsipi_periph *p = scsipi_lookup_periph(&h->c, 0, 0);
	auto *st = (struct st_private *)device_private(p->periph_dev);
	tpos = 7;
	const struct {
		u_long cmd;
		bool written;
		uint8_t flags;
		int want;
		uint32_t pos;
		struct want_cmd sent[2];
		int nsent;
	} rows[] = {
		{MTIOCRDLPOS, false, 0, 0, 7, {{{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 20, 4, 30000,
			XS_CTL_IN | XS_CTL_QUIET}}, 1},
		{MTIOCRDPPOS, false, 0, 0, 1007, {{{0x34, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 20, 4, 30000,
			XS_CTL_IN | XS_CTL_QUIET}}, 1},
		{MTIOCRDLPOS, true, 0, 0, 7, {{{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 20, 4, 30000,
			XS_CTL_IN | XS_CTL_QUIET}}, 1},
		{MTIOCRDPPOS, true, 0, 0, 1007, {{{0x10, 0, 0, 0, 0, 0}, 6, 0, 0, 720000, XS_CTL_QUIET},
			{{0x34, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 20, 4, 30000, XS_CTL_IN | XS_CTL_QUIET}}, 2},
		{MTIOCRDLPOS, false, 0x04, EINVAL, 0xeeeeeeee, {{{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10,
			20, 4, 30000, XS_CTL_IN | XS_CTL_QUIET}}, 1},
		{MTIOCRDLPOS, false, 0x80 | 0x40 | 0x08 | 0x03, 0, 7, {{{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0},
			10, 20, 4, 30000, XS_CTL_IN | XS_CTL_QUIET}}, 1},
	};
	const int flags0 = st->flags;
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		st->flags = c.written ? flags0 | 0x4 : flags0 & ~0x4;
		tape_pos_flags = c.flags;
		uint32_t pos = 0xeeeeeeee;
		const int from = h->nops;
		KT_EXPECT_EQ(row | (uint32_t)stioctl(rew, c.cmd, &pos, FREAD, nullptr), row | (uint32_t)c.want);
		KT_EXPECT_EQ(row | pos, row | c.pos);
		expect_sent(h, from, c.sent, c.nsent, (u_long)(i + 1));
	}
	tape_pos_flags = 0;
	st->flags = flags0 & ~0x4;
	tpos = 0;
	KT_EXPECT_EQ(stclose(rew, FREAD, S_IFCHR, nullptr), 0);
}
KTEST(uk, a_second_open_is_busy_and_reads_are_refused)
{
	struct tha *h = tha_setup(2, 1);
	h->c.chn_own_id = 1;
	set_inq(&h->targets[0], 3, 3, 0, 0, "ZRVX");	// a processor device
	(void)config_cfattach_detach("uk", &tuk_ca);
	KT_ASSERT_EQ(config_cfattach_attach("uk", &uk_ca), 0);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	wait_probe();
	extern const struct cdevsw uk_cdevsw;
	const dev_t dev = makedev(28, 0);
	KT_ASSERT_EQ(uk_cdevsw.d_open(dev, FREAD, S_IFCHR, nullptr), 0);
	(void)console_take();
	KT_EXPECT_EQ(uk_cdevsw.d_open(dev, FREAD, S_IFCHR, nullptr), EBUSY);
	KT_EXPECT(strstr(console_take(), "uk0: already open\n") != nullptr);
	KT_EXPECT_EQ(uk_cdevsw.d_read(dev, nullptr, 0), ENODEV);
	KT_EXPECT_EQ(uk_cdevsw.d_close(dev, FREAD, S_IFCHR, nullptr), 0);
	KT_EXPECT_EQ(uk_cdevsw.d_open(dev, FREAD, S_IFCHR, nullptr), 0);
	KT_EXPECT_EQ(uk_cdevsw.d_close(dev, FREAD, S_IFCHR, nullptr), 0);
}


// Detaching a target's disk and scanning it again, three times over: the
// periph leaves the channel and comes back, one disk at a time, and the
// adapter's references end where they began; bad addresses detach nothing.
KTEST(scsibus, a_detached_disk_leaves_the_channel_and_a_scan_brings_it_back)
{
	struct tha *h = tha_setup(3, 1);
	h->c.chn_own_id = 2;
	set_inq(&h->targets[0], 0, 3, 0, 0, "ZRVX");
	h->targets[0].nblocks = 1000;
	KT_ASSERT_EQ(config_cfattach_attach("sd", &sd_ca), 0);
	(void)console_take();
	device_t bus = config_found_ia(h->dev, "scsi", &h->c, scsiprint);
	KT_ASSERT(bus != nullptr);
	wait_probe();
	const dev_t ctl = makedev(0, device_unit(bus));
	const int refs = h->a.hba_refs;
	KT_ASSERT(scsipi_lookup_periph(&h->c, 0, 0) != nullptr);
	KT_ASSERT(sd_at(0) != nullptr);
	const struct {
		int target, lun, flag, error;
	} bad[] = {
		{0, 0, FREAD, EBADF}, {2, 0, FREAD | FWRITE, EINVAL}, {3, 0, FREAD | FWRITE, EINVAL},
		{-2, 0, FREAD | FWRITE, EINVAL}, {0, 1, FREAD | FWRITE, EINVAL},
		{0, -2, FREAD | FWRITE, EINVAL}, {1, 0, FREAD | FWRITE, 0},
	};
	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		struct scbus_addr a = {bad[i].target, bad[i].lun};
		const uint64_t row = (uint64_t)(i + 1) << 32;
		KT_EXPECT_EQ(row | (uint32_t)scsibusioctl(ctl, SCBUS_IOC_DETACH, &a, bad[i].flag, curlwp),
		    row | (uint32_t)bad[i].error);
		KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 0) != nullptr);
	}
	for (int round = 0; round < 3; round++) {
		const uint64_t row = (uint64_t)(round + 1) << 32;
		struct scbus_addr a = {0, 0};
		KT_EXPECT_EQ(row | (uint32_t)scsibusioctl(ctl, SCBUS_IOC_DETACH, &a, FREAD | FWRITE, curlwp), row);
		KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 0) == nullptr);
		KT_EXPECT(sd_at(0) == nullptr);
		KT_EXPECT_EQ(row | (uint32_t)h->a.hba_refs, row | (uint32_t)refs);
		// Detaching what is gone is no error.
		KT_EXPECT_EQ(row | (uint32_t)scsibusioctl(ctl, SCBUS_IOC_DETACH, &a, FREAD | FWRITE, curlwp), row);
		struct scbus_addr all = {0, -1};
		KT_EXPECT_EQ(row | (uint32_t)scsibusioctl(ctl, SCBUS_IOC_SCAN, &all, FREAD | FWRITE, curlwp), row);
		wait_probe();
		struct scsipi_periph *p = scsipi_lookup_periph(&h->c, 0, 0);
		KT_EXPECT(p != nullptr);
		KT_EXPECT(sd_at(0) != nullptr);
		KT_EXPECT(p != nullptr && sd_at(0) != nullptr && sd_at(0)->sc_periph == p);
		int disks = 0;
		for (int u = 0; u < 16; u++)
			disks += device_lookup_private(&sd_cd, u) != nullptr;
		KT_EXPECT_EQ(row | (uint32_t)disks, row | 1u);
		KT_EXPECT_EQ(row | (uint32_t)h->a.hba_refs, row | (uint32_t)refs);
	}
	// Everything at once, then the whole bus scanned again.
	struct scbus_addr all = {-1, -1};
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_DETACH, &all, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT(scsipi_lookup_periph(&h->c, 0, 0) == nullptr);
	KT_EXPECT_EQ(scsibusioctl(ctl, SCBUS_IOC_SCAN, &all, FREAD | FWRITE, curlwp), 0);
	wait_probe();
	KT_EXPECT(sd_at(0) != nullptr);
	KT_EXPECT_EQ(h->a.hba_refs, refs);
}
KTEST(scsibus, buses_probe_one_at_a_time_in_attach_order)
{
	struct tha *h = tha_setup(2, 1);
	h->a.hba_nchan = 2;
	h->c.chn_own_id = 1;
	h->c.chn_opts = 0;	// the first bus waits for its devices to settle
	set_inq(&h->targets[0], 3, 3, 0, 0, "ZRVX");
	static struct scsipi_channel c2;
	c2 = h->c;
	c2.chn_number = 1;
	c2.chn_opts = CHN_F_SKIP_DELAY;
	(void)console_take();
	KT_ASSERT(config_found_ia(h->dev, "scsi", &h->c, scsiprint) != nullptr);
	KT_ASSERT(config_found_ia(h->dev, "scsi", &c2, scsiprint) != nullptr);
	wait_probe();
	const char *out = console_take();
	KT_EXPECT(strstr(out, "scsibus0: waiting 2 seconds for devices to settle...\n") != nullptr);
	KT_EXPECT(strstr(out, "scsibus1 at umass0 channel 1: 2 targets, 1 lun per target\n") !=
	    nullptr);
	// Every command of the first bus's probe ran before the second's.
	int first1 = -1, last0 = -1;
	for (int i = 0; i < h->nops; i++) {
		if (h->op_chan[i] == 0)
			last0 = i;
		else if (first1 < 0)
			first1 = i;
	}
	KT_ASSERT(last0 >= 0 && first1 >= 0);
	KT_EXPECT_LT(last0, first1);
	KT_EXPECT_EQ(nattached, 2);
}
