// The SAF-TE back end of the enclosure services: the configuration read
// once lays out a fixed object list; the status buffers become element
// statuses and enclosure condition bits; control requests become the
// processor's write-buffer commands.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/sesio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/sesvar.h"

namespace {

// Drives a SAF-TE enclosure processor with SCSI READ BUFFER and WRITE BUFFER commands and keeps a
// map of objects with four status bytes apiece. Setup must come first: safte_softc_init reads the
// configuration, sizes the map and fixes its order, which safte_rdstat walks again when it parses
// the status. A get answers from the map while that is current and rereads the enclosure
// otherwise. A set changes the flags kept here or in an object's priv, sends them, and then marks
// the object stale.
struct safte_private {
	uint8_t	nfans, npwr, nslots, ndoorlock, ntherm, nspkrs;	// as the device says
	uint8_t	ntstats;		// thermostats
	uint8_t	flag1, flag2;		// global flags
	uint8_t	pwroff;			// object of the first power supply
	uint8_t	slotoff;		// object of the first slot
};

constexpr int SAFT_CFG_LEN = 64;
constexpr uint8_t SAFTE_WT_DSTAT = 0x10, SAFTE_WT_SLTOP = 0x12, SAFTE_WT_FANSPD = 0x13,
	SAFTE_WT_ACTPWS = 0x14, SAFTE_WT_GLOBAL = 0x15;
constexpr uint8_t SAFT_FLG1_ALARM = 0x1, SAFT_FLG1_GLOBFAIL = 0x2, SAFT_FLG1_GLOBWARN = 0x4,
	SAFT_FLG1_ENCPWROFF = 0x8, SAFT_FLG1_ENCFANFAIL = 0x10, SAFT_FLG1_ENCPWRFAIL = 0x20;
constexpr uint8_t SAFT_FLG2_LOCKDOOR = 0x4;

struct safte_private *
priv_of(struct ses_softc *ssc)
{
	return (struct safte_private *)ssc->ses_private;
}

// ses_runcmd leaves in n the count not moved, so 64 asked with 50 left over gives *got = 14. On an
// error *got is not written; test the result first.
int
safte_read(struct ses_softc *ssc, uint8_t id, uint8_t *buf, int len, int *got)
{
	uint8_t cdb[10] = {0x3c, 0x01, id, 0, 0, 0, 0, (uint8_t)(len >> 8), (uint8_t)len, 0};
	int n = len;
	int error = ses_runcmd(ssc, cdb, 10, buf, &n);
	if (error == 0)
		*got = len - n;
	return error;
}

int
safte_write(struct ses_softc *ssc, uint8_t *buf, int len)
{
	uint8_t cdb[10] = {0x3b, 0x01, 0, 0, 0, 0, 0, (uint8_t)(len >> 8), (uint8_t)len, 0};
	int n = -len;
	return ses_runcmd(ssc, cdb, 10, buf, &n);
}

int
wrbuf16(struct ses_softc *ssc, uint8_t op, uint8_t b1, uint8_t b2, uint8_t b3)
{
	if (priv_of(ssc) == nullptr)
		return 0;
	uint8_t buf[16];
	memset(buf, 0, sizeof(buf));
	buf[0] = op;
	buf[1] = b1;
	buf[2] = b2;
	buf[3] = b3;
	return safte_write(ssc, buf, 16);
}

// Both flag bytes go out whole, so callers change their bit in safte_private and then call this; a
// lone bit would send the others as zero. Private data must exist, which both setters test
// beforehand.
int
send_global(struct ses_softc *ssc)
{
	struct safte_private *cc = priv_of(ssc);
	return wrbuf16(ssc, SAFTE_WT_GLOBAL, cc->flag1, cc->flag2, 0);
}

// The slot flags of every slot; whether the processor took them is not
// looked at.
void
wrslot_stat(struct ses_softc *ssc)
{
	struct safte_private *cc = priv_of(ssc);
	if (cc == nullptr)
		return;
	// One opcode byte, then three bytes per slot, of which the first takes the low eight bits of
	// priv. Two slots make 7 bytes, with flags at offsets 1 and 4.
	int len = cc->nslots * 3 + 1;
	auto *buf = (uint8_t *)kmem_zalloc((size_t)len, KM_SLEEP);
	buf[0] = SAFTE_WT_DSTAT;
	for (int i = 0; i < cc->nslots; i++)
		buf[1 + 3 * i] = (uint8_t)ssc->ses_objmap[cc->slotoff + i].priv;
	(void)safte_write(ssc, buf, len);
	kmem_free(buf, (size_t)len);
}

int
safte_softc_init(struct ses_softc *ssc, int doinit)
{
	if (doinit == 0) {
		// The size of the map is worked out from ses_nobjects, so the map is freed before the
		// count goes to zero.
		if (ssc->ses_objmap != nullptr)
			kmem_free(ssc->ses_objmap, sizeof(struct ses_encobj) * ssc->ses_nobjects);
		ssc->ses_objmap = nullptr;
		ssc->ses_nobjects = 0;
		if (ssc->ses_private != nullptr)
			kmem_free(ssc->ses_private, sizeof(struct safte_private));
		ssc->ses_private = nullptr;
		return 0;
	}
	if (ssc->ses_private == nullptr)
		ssc->ses_private = kmem_zalloc(sizeof(struct safte_private), KM_SLEEP);
	struct safte_private *cc = priv_of(ssc);
	ssc->ses_nobjects = 0;
	ssc->ses_encstat = 0;
	uint8_t cfg[SAFT_CFG_LEN];
	memset(cfg, 0, sizeof(cfg));
	int got;
	int error = safte_read(ssc, 0x00, cfg, SAFT_CFG_LEN, &got);
	if (error != 0)
		return error;
	// The six counts sit in bytes 0 to 5, so five bytes are one too few and six are enough.
	if (got <= 5) {
		ses_log(ssc, "too little data (%d) for configuration\n", got);
		return EIO;
	}
	cc->nfans = cfg[0];
	cc->npwr = cfg[1];
	cc->nslots = cfg[2];
	cc->ndoorlock = cfg[3];
	cc->ntherm = cfg[4];
	cc->nspkrs = cfg[5];
	cc->ntstats = 1;
	if (ssc->ses_objmap != nullptr)
		kmem_free(ssc->ses_objmap, sizeof(struct ses_encobj) * ssc->ses_nobjects);
	// The total has to equal what the add calls below fill in; 17 is the 16 over-temperature flags
	// plus the last alarm control. With 2 fans, 1 supply, 1 lock, 1 speaker, 1 sensor and 8 slots
	// it is 14 + 17 = 31.
	uint32_t nobj = (uint32_t)cc->nfans + cc->npwr + cc->nslots + cc->ndoorlock + cc->ntherm +
	    cc->nspkrs + 17;
	ssc->ses_objmap = (struct ses_encobj *)kmem_zalloc(sizeof(struct ses_encobj) * nobj,
	    KM_SLEEP);
	ssc->ses_nobjects = nobj;
	uint32_t o = 0;
	auto add = [&](int n, uint8_t type) {
		for (int i = 0; i < n; i++)
			ssc->ses_objmap[o++].enctype = type;
	};
	// safte_rdstat numbers objects by this same order, and safte_set_objstat uses a fan's object
	// number as its fan number because fans start at 0. In the example above pwroff becomes 2 and
	// slotoff 23, so the last slot is object 30.
	add(cc->nfans, SESTYP_FAN);
	cc->pwroff = (uint8_t)o;
	add(cc->npwr, SESTYP_POWER);
	add(cc->ndoorlock, SESTYP_DOORLOCK);
	add(cc->nspkrs, SESTYP_ALARM);
	add(cc->ntherm, SESTYP_THERM);
	add(16, SESTYP_THERM);	// the over-temperature flags
	add(1, SESTYP_ALARM);	// the last alarm control
	cc->slotoff = (uint8_t)o;
	add(cc->nslots, SESTYP_DEVICE);
	return 0;
}

int
safte_init_enc(struct ses_softc *ssc)
{
	uint8_t cdb[6] = {0x1d, 0, 0, 0, 0, 0};
	int error = ses_runcmd(ssc, cdb, 6, nullptr, nullptr);
	if (error != 0)
		return error;
	return wrbuf16(ssc, SAFTE_WT_GLOBAL, 0, 0, 0);
}

// Where the data ran out, as the messages number the places.
enum : int {
	AT_FANS = 1885, AT_POWER = 1962, AT_LOCK = 2023, AT_SPEAKER = 2061, AT_TEMPS = 2088,
	AT_OVERTEMP1 = 2137, AT_OVERTEMP2 = 2139, AT_SLOTS = 2185,
};

// Refreshes the map from two reads: buffer 0x01 for everything but the slots, then 0x04 for the
// slots. r counts the bytes used and oid the object being filled; they part ways where a byte has
// no object or an object no byte. The 0x80 bit is set at the very end, after the last slot.
int
safte_rdstat(struct ses_softc *ssc)
{
	struct safte_private *cc = priv_of(ssc);
	if (cc == nullptr)
		return ENXIO;
	// One buffer serves both reads, so it takes the larger need. The object count covers the
	// first, whose bytes never outnumber the objects; the second wants 4 per slot. With 2 fans, 1
	// supply and 8 slots the count is 28, and 32 wins.
	int buflen = (int)ssc->ses_nobjects;
	if (buflen < cc->nslots * 4)
		buflen = cc->nslots * 4;
	auto *sdata = (uint8_t *)kmem_zalloc((size_t)buflen, KM_SLEEP);
	int hiwater;
	int error = safte_read(ssc, 0x01, sdata, buflen, &hiwater);
	if (error != 0) {
		kmem_free(sdata, (size_t)buflen);
		return error;
	}
	for (uint32_t i = 0; i < ssc->ses_nobjects; i++)
		ssc->ses_objmap[i].svalid = 0;
	// The low four bits are sticky: old conditions are merged back at the end until
	// safte_set_encstat replaces them. An old 0x82 with no new condition gives 0x82 again.
	uint8_t oencstat = ssc->ses_encstat & 0x0f;
	ssc->ses_encstat = 0;
	uint8_t encstat = 0;
	int r = 0, oid = 0, nitems = 0, where = 0;
	struct ses_encobj *om = ssc->ses_objmap;

	int fans_working = 0;
	for (int i = 0; i < cc->nfans; i++, oid++) {
		if (r == hiwater) { where = AT_FANS; goto toolittle; }
		om[oid].encstat[1] = om[oid].encstat[2] = 0;
		switch (sdata[r]) {
		case 0x00:
			nitems++;
			fans_working++;
			om[oid].encstat[0] = SES_OBJSTAT_OK;
			om[oid].encstat[3] = 0x7;
			break;
		case 0x01:
			om[oid].encstat[0] = SES_OBJSTAT_CRIT;
			om[oid].encstat[3] = 0x40;
			encstat |= (cc->nfans == 1 || cc->ntherm == 0) ? SES_ENCSTAT_CRITICAL :
			    SES_ENCSTAT_NONCRITICAL;
			break;
		case 0x02:
			om[oid].encstat[0] = SES_OBJSTAT_NOTINSTALLED;
			om[oid].encstat[3] = 0;
			encstat |= cc->nfans == 1 ? SES_ENCSTAT_CRITICAL : SES_ENCSTAT_NONCRITICAL;
			break;
		case 0x80:
			om[oid].encstat[0] = SES_OBJSTAT_UNKNOWN;
			om[oid].encstat[3] = 0;
			encstat |= SES_ENCSTAT_INFO;
			break;
		default:
			om[oid].encstat[0] = SES_OBJSTAT_UNSUPPORTED;
			ses_log(ssc, "Unknown fan%d status 0x%x\n", i, sdata[r]);
			break;
		}
		om[oid].svalid = 1;
		r++;
	}
	// Only fans reporting 0x00 count as working, so two fans both answering 0x80 make the
	// enclosure critical as well.
	if (cc->nfans != 0 && fans_working == 0)
		encstat |= SES_ENCSTAT_CRITICAL;

	for (int i = 0; i < cc->npwr; i++, oid++) {
		if (r == hiwater) { where = AT_POWER; goto toolittle; }
		// Set ahead of the switch, so a status byte not listed there leaves the supply unknown
		// with 0x20 in byte 3.
		om[oid].encstat[0] = SES_OBJSTAT_UNKNOWN;
		om[oid].encstat[1] = om[oid].encstat[2] = 0;
		om[oid].encstat[3] = 0x20;
		switch (sdata[r]) {
		case 0x00:
			om[oid].encstat[0] = SES_OBJSTAT_OK;
			break;
		case 0x01:
			om[oid].encstat[0] = SES_OBJSTAT_OK;
			om[oid].encstat[3] = 0x10;
			encstat |= SES_ENCSTAT_INFO;
			break;
		case 0x10:
			om[oid].encstat[0] = SES_OBJSTAT_CRIT;
			om[oid].encstat[3] = 0x61;
			encstat |= SES_ENCSTAT_NONCRITICAL;
			break;
		case 0x11:
			om[oid].encstat[0] = SES_OBJSTAT_NONCRIT;
			om[oid].encstat[3] = 0x51;
			encstat |= SES_ENCSTAT_NONCRITICAL;
			break;
		case 0x20:
			om[oid].encstat[0] = SES_OBJSTAT_NOTINSTALLED;
			om[oid].encstat[3] = 0;
			encstat |= SES_ENCSTAT_INFO;
			break;
		case 0x21:
		case 0x80:
			om[oid].encstat[0] = SES_OBJSTAT_UNKNOWN;
			om[oid].encstat[3] = 0;
			encstat |= SES_ENCSTAT_INFO;
			break;
		default:
			ses_log(ssc, "unknown power supply %d status (0x%x)\n", i, sdata[r]);
			break;
		}
		om[oid].svalid = 1;
		r++;
	}

	// The slots' SCSI ids: not used.
	r += cc->nslots;

	// The door lock byte is there whether or not a lock is.
	if (r >= hiwater) { where = AT_LOCK; goto toolittle; }
	// The tests for missing data use >= from the slot ids on, because r jumps by nslots and may
	// already stand beyond hiwater, where == would miss it.
	if (cc->ndoorlock) {
		om[oid].encstat[1] = om[oid].encstat[2] = 0;
		switch (sdata[r]) {
		case 0x00:
			om[oid].encstat[0] = SES_OBJSTAT_OK;
			om[oid].encstat[3] = 0;
			break;
		case 0x01:
			om[oid].encstat[0] = SES_OBJSTAT_OK;
			om[oid].encstat[3] = 0x1;
			break;
		case 0x80:
			om[oid].encstat[0] = SES_OBJSTAT_UNKNOWN;
			om[oid].encstat[3] = 0;
			encstat |= SES_ENCSTAT_INFO;
			break;
		default:
			om[oid].encstat[0] = SES_OBJSTAT_UNSUPPORTED;
			ses_log(ssc, "unknown lock status 0x%x\n", sdata[r]);
			break;
		}
		om[oid++].svalid = 1;
	}
	r++;

	// Likewise the speaker byte.
	if (r >= hiwater) { where = AT_SPEAKER; goto toolittle; }
	if (cc->nspkrs) {
		om[oid].encstat[1] = om[oid].encstat[2] = 0;
		switch (sdata[r]) {
		case 0x00:
			om[oid].encstat[0] = SES_OBJSTAT_OK;
			om[oid].encstat[3] = 0;
			break;
		case 0x01:
			om[oid].encstat[0] = SES_OBJSTAT_NONCRIT;
			om[oid].encstat[3] = 0x8;
			encstat |= SES_ENCSTAT_NONCRITICAL;
			break;
		default:
			om[oid].encstat[0] = SES_OBJSTAT_UNSUPPORTED;
			ses_log(ssc, "unknown spkr status 0x%x\n", sdata[r]);
			break;
		}
		om[oid++].svalid = 1;
	}
	r++;

	for (int i = 0; i < cc->ntherm; i++, oid++) {
		if (r >= hiwater) { where = AT_TEMPS; goto toolittle; }
		om[oid].encstat[0] = SES_OBJSTAT_NOTAVAIL;
		om[oid].encstat[1] = 0;
		om[oid].encstat[2] = sdata[r];
		om[oid].encstat[3] = 0;
		om[oid].svalid = 1;
		r++;
	}

	{
		// The block confines tempflags: the earlier jumps to toolittle would otherwise cross its
		// initialisation, which C++ rejects.
		if (r >= hiwater) { where = AT_OVERTEMP1; goto toolittle; }
		int tempflags = sdata[r++] << 8;
		if (r >= hiwater) { where = AT_OVERTEMP2; goto toolittle; }
		tempflags |= sdata[r++];
		for (int k = 0; k < 16; k++, oid++) {
			om[oid].encstat[1] = 0;
			// The first byte is the high one and the objects run from bit 15 down, so bytes 0x80
			// and 0x01 mark the first and the last of the 16 critical.
			if (tempflags & (1 << (15 - k))) {
				om[oid].encstat[0] = SES_OBJSTAT_CRIT;
				om[oid].encstat[2] = 0xff;
				om[oid].encstat[3] = 0x8;
				encstat |= SES_ENCSTAT_CRITICAL;
			} else {
				om[oid].encstat[0] = SES_OBJSTAT_OK;
				om[oid].encstat[2] = om[oid].encstat[3] = 0;
			}
			om[oid].svalid = 1;
		}
	}

	// The last alarm control.
	om[oid].encstat[0] = SES_OBJSTAT_OK;
	om[oid].encstat[1] = om[oid].encstat[2] = 0;
	// No byte of the buffer backs this object; it gives back what safte_set_objstat kept in its
	// priv.
	om[oid].encstat[3] = (uint8_t)om[oid].priv;
	om[oid++].svalid = 1;

	// The slots, from their own buffer.
	memset(sdata, 0, (size_t)buflen);
	// The objects before the slots are marked valid by now, yet an error here leaves ses_encstat
	// at 0, and that alone makes the next safte_get_objstat read everything again.
	error = safte_read(ssc, 0x04, sdata, buflen, &hiwater);
	if (error != 0) {
		kmem_free(sdata, (size_t)buflen);
		return error;
	}
	r = 0;
	for (int i = 0; i < cc->nslots; i++, oid++) {
		// All four bytes of a slot must have arrived: with hiwater at 30 seven slots fit, and an
		// eighth ends in EIO.
		if (r + 4 > hiwater) { where = AT_SLOTS; goto toolittle; }
		uint8_t f = sdata[r + 3];
		om[oid].encstat[1] = (uint8_t)i;
		om[oid].encstat[0] = (f & 0x1) ? SES_OBJSTAT_OK : SES_OBJSTAT_NOTINSTALLED;
		om[oid].encstat[2] = (f & 0x2) ? 0x8 : 0;
		om[oid].encstat[3] = (f & 0x4) ? 0 : 0x10;
		om[oid].svalid = 1;
		r += 4;
	}
	(void)nitems;
	ssc->ses_encstat = (uint8_t)(0x80 | encstat | oencstat);
	kmem_free(sdata, (size_t)buflen);
	return 0;

toolittle:
	ses_log(ssc, "Too Little Data Returned (%d) at line %d\n", hiwater, where);
	kmem_free(sdata, (size_t)buflen);
	return EIO;
}

int
safte_get_encstat(struct ses_softc *ssc)
{
	return safte_rdstat(ssc);
}

// Replaces the four condition bits and keeps 0x70: 0x92 with v = 0x01 becomes 0x91. A failure in v
// outranks a warning, so the two flags are never lit together.
int
safte_set_encstat(struct ses_softc *ssc, uint8_t v)
{
	struct safte_private *cc = priv_of(ssc);
	if (cc == nullptr)
		return 0;
	ssc->ses_encstat = (uint8_t)(0x80 | (ssc->ses_encstat & 0x70) | (v & 0x0f));
	cc->flag1 &= (uint8_t)~(SAFT_FLG1_ALARM | SAFT_FLG1_GLOBFAIL | SAFT_FLG1_GLOBWARN);
	if (v & (SES_ENCSTAT_UNRECOV | SES_ENCSTAT_CRITICAL))
		cc->flag1 |= SAFT_FLG1_ALARM | SAFT_FLG1_GLOBFAIL;
	else if (v & SES_ENCSTAT_NONCRITICAL)
		cc->flag1 |= SAFT_FLG1_GLOBWARN;
	return send_global(ssc);
}

// Both tests are needed: the first catches an enclosure whose last read did not finish, the second
// a single object changed by a set. o indexes the map directly, so it has to be below
// ses_nobjects, and st needs room for 4 bytes.
int
safte_get_objstat(struct ses_softc *ssc, uint32_t o, uint8_t *st)
{
	if ((ssc->ses_encstat & 0x80) == 0 || ssc->ses_objmap[o].svalid == 0) {
		int error = safte_rdstat(ssc);
		if (error != 0)
			return error;
	}
	memcpy(st, ssc->ses_objmap[o].encstat, 4);
	return 0;
}

// Bit 0x01 says that none of the bits in 0xc6 is set, so it is worked out again after those
// change: 0x00 becomes 0x01, and 0x41 becomes 0x40.
void
slot_recompute(struct ses_encobj *ep)
{
	if (ep->priv & 0xc6)
		ep->priv &= ~0x1;
	else
		ep->priv |= 0x1;
}

// Without the select bit nothing is done and the result is 0. The other bits of byte 0 are acted
// on first, then the bytes particular to the type, so one call can send several commands; a
// reported error stops the rest, and what went out before it stays in force.
int
safte_set_objstat(struct ses_softc *ssc, uint32_t o, const uint8_t *st)
{
	struct safte_private *cc = priv_of(ssc);
	if (cc == nullptr || (st[0] & SESCTL_CSEL) == 0)
		return 0;
	struct ses_encobj *ep = &ssc->ses_objmap[o];
	int error = 0;
	if (st[0] & 0x7f) {
		switch (ep->enctype) {
		case SESTYP_DEVICE:
			if (st[0] & SESCTL_PRDFAIL)
				ep->priv |= 0x40;
			if (st[0] & SESCTL_DISABLE)
				ep->priv |= 0x80;
			slot_recompute(ep);
			wrslot_stat(ssc);
			break;
		case SESTYP_POWER:
			// pwroff turns the object number into a supply number: with 2 fans, object 3 is supply
			// 1.
			if (st[0] & SESCTL_DISABLE)
				error = wrbuf16(ssc, SAFTE_WT_ACTPWS, (uint8_t)(o - cc->pwroff), 0, 0);
			break;
		case SESTYP_FAN:
			if (st[0] & SESCTL_DISABLE)
				error = wrbuf16(ssc, SAFTE_WT_FANSPD, (uint8_t)o, 0, 0);
			break;
		case SESTYP_DOORLOCK:
			if (st[0] & SESCTL_DISABLE) {
				cc->flag2 &= (uint8_t)~SAFT_FLG2_LOCKDOOR;
				error = send_global(ssc);
			}
			break;
		case SESTYP_ALARM:
			if (st[0] & SESCTL_DISABLE) {
				cc->flag2 &= (uint8_t)~SAFT_FLG1_ALARM;
				ep->priv |= 0x40;
				error = send_global(ssc);
			}
			break;
		default:
			break;
		}
		ep->svalid = 0;
		if (error != 0)
			return error;
	}
	switch (ep->enctype) {
	case SESTYP_DEVICE: {
		uint8_t op = 0;
		if (st[2] & (0x04 | 0x08))
			op |= 0x02;
		if (st[2] & 0x02)
			op |= 0x04;
		uint8_t buf[64];
		memset(buf, 0, sizeof(buf));
		buf[0] = SAFTE_WT_SLTOP;
		buf[1] = (uint8_t)(o - cc->slotoff);
		buf[2] = op;
		error = safte_write(ssc, buf, 64);
		if (error != 0)
			return error;
		if (st[3] & 0x20)
			ep->priv |= 0x02;
		else
			ep->priv &= ~0x02;
		slot_recompute(ep);
		wrslot_stat(ssc);
		break;
	}
	case SESTYP_POWER:
		// One global flag serves all supplies, so the supply set last decides it; the fans share
		// theirs likewise.
		if (st[3] & 0x40)
			cc->flag1 |= SAFT_FLG1_ENCPWRFAIL;
		else
			cc->flag1 &= (uint8_t)~SAFT_FLG1_ENCPWRFAIL;
		if ((error = send_global(ssc)) != 0)
			return error;
		error = wrbuf16(ssc, SAFTE_WT_ACTPWS, (uint8_t)(o - cc->pwroff), 0,
		    (st[3] & 0x20) ? 0 : 1);
		break;
	case SESTYP_FAN: {
		if (st[3] & 0x40)
			cc->flag1 |= SAFT_FLG1_ENCFANFAIL;
		else
			cc->flag1 &= (uint8_t)~SAFT_FLG1_ENCFANFAIL;
		if ((error = send_global(ssc)) != 0)
			return error;
		uint8_t speed = 0;
		// Without 0x20 the speed stays 0. With it, codes 7, 6 and 4 give 4, 3 and 2 and the rest
		// give 1, so 0x26 sends speed 3.
		if (st[3] & 0x20) {
			switch (st[3] & 0x7) {
			case 7: speed = 4; break;
			case 6: speed = 3; break;
			case 4: speed = 2; break;
			default: speed = 1; break;
			}
		}
		error = wrbuf16(ssc, SAFTE_WT_FANSPD, (uint8_t)o, speed, 0);
		break;
	}
	case SESTYP_DOORLOCK:
		// The bit asks for unlocked, the opposite sense of the flag.
		if (st[3] & 0x1)
			cc->flag2 &= (uint8_t)~SAFT_FLG2_LOCKDOOR;
		else
			cc->flag2 |= SAFT_FLG2_LOCKDOOR;
		error = send_global(ssc);
		break;
	case SESTYP_ALARM: {
		uint8_t v = st[3] & (uint8_t)~0x0a;
		if ((st[3] & 0x40) || v == 0)
			cc->flag2 &= (uint8_t)~SAFT_FLG1_ALARM;
		else
			cc->flag2 |= SAFT_FLG1_ALARM;
		ep->priv = v;
		error = send_global(ssc);
		break;
	}
	default:
		break;
	}
	ep->svalid = 0;
	return error;
}

}  // namespace

const struct ses_encops ses_safte_ops = {safte_softc_init, safte_init_enc, safte_get_encstat,
	safte_set_encstat, safte_get_objstat, safte_set_objstat};
