// SCSI medium changers: the robot of a tape or optical library that moves
// media between slots, drives and portals with a picker. The element
// layout comes from two mode pages at every open; programs move media,
// read element status with volume tags, set tags, and wait for the unit
// attentions that say the element status changed.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/chio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/chvar.h"

// Turns requests on a character device into SCSI element commands, naming elements by type and
// unit and translating them to element addresses through the first/count tables that ch_get_params
// fills. One opener has the device at a time, and the calls after chopen look up the same record
// without testing it for null. Replies to READ ELEMENT STATUS are fetched in two passes and parsed
// in a kernel buffer before results are copied out. Unit attentions take a separate path:
// ch_interpret_sense sets a bit in sc_events and wakes pollers, and the bit stays pending until
// chread delivers it or chclose clears it.
extern struct cfdriver ch_cd;
extern const struct cdevsw ch_cdevsw;

// The settle wait at attachment, a busy wait of the board's.
void (*ch_settle_delay)(unsigned int) = delay;

namespace {

// Time-outs are in milliseconds, so 100000 gives a robot movement or a status read 100 seconds.
constexpr int CH_RETRIES = 2, CH_TIMEOUT = 100000;
// A tag field is 32 identifier bytes, two bytes in between and a two-byte serial number: 32 + 2 +
// 2 = 36. ch_voltag_copy and ch_set_voltag both rely on this split.
constexpr int CH_VOLTAG_LEN = 36;

// Reads n big-endian bytes; n may be at most 4. The bytes 0x01 0x2c give 300.
uint32_t
ch_be(const uint8_t *p, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 8 | p[i];
	return v;
}

// Stores the low n bytes of v, high byte first, and drops whatever lies above them without notice.
void
ch_put(uint8_t *p, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

const struct scsipi_match_pattern ch_patterns[] = {
	{8, 1, "", "", ""},
};

// The pattern has to stay the first member: scsipi_inqmatch steps through the table as patterns
// with a given stride, and chattach casts the pointer it returns back to the whole row.
struct ch_quirk {
	struct scsipi_match_pattern cq_pattern;
	int	cq_settle;	// seconds
};
const struct ch_quirk chquirks[] = {
	{{8, 1, "SPECTRA", "9000", "0200"}, 75},
};

struct ch_softc *
ch_lookup(dev_t dev)
{
	return (struct ch_softc *)device_lookup_private(&ch_cd, (int)minor(dev));
}

int
ch_command(struct ch_softc *sc, const uint8_t *cdb, int len, void *data, int datalen,
    int timeout, int flags)
{
	return scsipi_command(sc->sc_periph, cdb, len, data, datalen, CH_RETRIES, timeout,
	    nullptr, flags);
}

// An element named by type and unit: its address, or an error.
int
ch_element(struct ch_softc *sc, int type, int unit, uint16_t *addr)
{
	// An unknown type is EINVAL, while a unit past the count is ENODEV, as is any unit of a type
	// the changer has none of. With a first address of 1000 and a count of 40, unit 5 becomes
	// address 1005. A zero return also proves that the type is a valid index for the four-entry
	// tables.
	if (type < 0 || type > CHET_DT)
		return EINVAL;
	if (unit < 0 || unit >= sc->sc_counts[type])
		return ENODEV;
	*addr = (uint16_t)(sc->sc_firsts[type] + unit);
	return 0;
}

int
ch_read_element_status(struct ch_softc *sc, int first, int count, bool voltags, void *data,
    int len)
{
	// The element type code in byte 1 stays zero, which asks for all types; the start address and
	// the count alone select the elements.
	uint8_t cdb[12] = {0xb8};
	if (voltags)
		cdb[1] |= 0x10;
	ch_put(&cdb[2], (uint32_t)first, 2);
	ch_put(&cdb[4], (uint32_t)count, 2);
	ch_put(&cdb[7], (uint32_t)len, 3);
	return ch_command(sc, cdb, 12, data, len, CH_TIMEOUT, XS_CTL_IN);
}

// The reply of a READ ELEMENT STATUS of count elements at first, read
// whole: a header-sized read tells its length.
int
ch_element_status_reply(struct ch_softc *sc, int first, int count, bool voltags,
    uint8_t **datap, int *lenp)
{
	// On success the caller owns *datap and must free it with exactly *lenp. On an error nothing
	// stays allocated and both outputs are untouched.
	uint8_t head[8];
	memset(head, 0, sizeof(head));
	int error = ch_read_element_status(sc, first, count, voltags, head, 8);
	if (error != 0)
		return error;
	// Bytes 5 to 7 count what follows the 8-byte header. Two 16-byte descriptors behind one 8-byte
	// page header report 40, so the whole reply is 48 bytes.
	int len = (int)ch_be(&head[5], 3) + 8;
	// The reply header and one page header take 16 bytes. Refusing anything shorter lets the
	// callers read data[0] to data[15] without another check.
	if (len <= 15)
		return EIO;
	auto *data = (uint8_t *)kmem_zalloc((size_t)len, KM_SLEEP);
	error = ch_read_element_status(sc, first, count, voltags, data, len);
	if (error != 0) {
		kmem_free(data, (size_t)len);
		return error;
	}
	*datap = data;
	*lenp = len;
	return 0;
}

// The records' addresses are a program's, or the kernel's own for a
// caller inside the kernel.
int
ch_copyout(const void *k, uint32_t u, size_t len, int flag)
{
	if (flag & FKIOCTL)
		return kcopy(k, (void *)(uintptr_t)u, len);
	return copyout(k, (void *)(uintptr_t)u, len);
}

int
ch_copyin(uint32_t u, void *k, size_t len, int flag)
{
	if (flag & FKIOCTL)
		return kcopy((const void *)(uintptr_t)u, k, len);
	return copyin((const void *)(uintptr_t)u, k, len);
}

void
ch_voltag_copy(struct ch_voltag *cv, const uint8_t *tag)
{
	// The identifier ends at its first space or after 32 characters, so the padding is lost and a
	// blank tag becomes an empty string.
	memset(cv, 0, sizeof(*cv));
	int i = 0;
	for (; i < 32 && tag[i] != ' '; i++)
		cv->cv_tag[i] = (char)tag[i];
	cv->cv_tag[i] = '\0';
	cv->cv_serial = (uint16_t)ch_be(&tag[34], 2);
}

}  // namespace

// The status records of one reply. The descriptors are read no further
// than the reply's length; a record that has no descriptor stays zeroed.
int
ch_element_records(struct ch_softc *sc, const uint8_t *data, int len, int reqfirst, int count,
    struct ch_element_status *ces, const uint8_t **vendor, uint32_t *vendor_len)
{
	if (len < 16)
		return EIO;
	// The reply may start later than asked, but it must begin inside the requested window and
	// report between one and count elements. This keeps off within 0 to count - 1, and ces is not
	// touched before it holds.
	int first = (int)ch_be(&data[0], 2), nrep = (int)ch_be(&data[2], 2);
	if (first < reqfirst || first >= reqfirst + count || nrep < 1 || nrep > count)
		return EIO;
	// Records are placed by address, not by arrival: with reqfirst 100 and a reply that starts at
	// 102, the first descriptor fills ces[2], while ces[0] and ces[1] stay zeroed.
	int off = first - reqfirst;
	// A single page header describes all descriptors, which suits a request confined to one
	// element type, as ch_get_element_status makes it. Its flags say which tags are present and
	// its length is the stride.
	bool pvol = (data[9] & 0x80) != 0, avol = (data[9] & 0x40) != 0;
	int dlen = (int)ch_be(&data[10], 2);
	// With both tags present, fixed is 12 + 36 + 36 + 4 = 88, so a 92-byte descriptor carries 4
	// bytes of vendor data from offset 88.
	int fixed = 12 + (pvol ? CH_VOLTAG_LEN : 0) + (avol ? CH_VOLTAG_LEN : 0) + 4;
	memset(ces, 0, sizeof(*ces) * (size_t)count);
	for (int i = 0; i < count; i++) {
		vendor[i] = nullptr;
		vendor_len[i] = 0;
	}
	// The loop reads d[0] to d[11] without further tests, so a descriptor must have at least 12
	// bytes. This also excludes a stride of zero.
	if (dlen < 12)
		return EIO;
	for (int i = off; i < off + nrep && i < count; i++) {
		int at = 16 + (i - off) * dlen;
		// A descriptor cut off by the end of the reply ends the walk without an error. The records
		// from here on lack CESTATUS_STATUS_VALID, which tells a caller that they were not
		// reported.
		if (at + dlen > len)
			break;
		const uint8_t *d = data + at;
		struct ch_element_status *e = &ces[i];
		// The low six bits of byte 2 go into the flag word unchanged and share it with the
		// CESTATUS_* validity bits.
		e->ces_flags = CESTATUS_STATUS_VALID | (d[2] & 0x3f);
		e->ces_asc = d[4];
		e->ces_ascq = d[5];
		if (d[6] & 0x20) {
			e->ces_target = d[7];
			e->ces_flags |= CESTATUS_TARGET_VALID;
		}
		if (d[6] & 0x10) {
			e->ces_lun = d[6] & 0x7;
			e->ces_flags |= CESTATUS_LUN_VALID;
		}
		// A driver name needs both target and LUN, and an address on the changer's own bus. A
		// drive without an attached driver gets no name, and that is not an error.
		if (d[6] & 0x80) {
			e->ces_flags |= CESTATUS_NOTBUS;
		} else if ((d[6] & 0x30) == 0x30 && sc->sc_periph != nullptr) {
			struct scsipi_periph *p = scsipi_lookup_periph(sc->sc_periph->periph_bus,
			    e->ces_target, e->ces_lun);
			if (p != nullptr && p->periph_dev != nullptr) {
				strlcpy(e->ces_xname, device_xname(p->periph_dev),
				    sizeof(e->ces_xname));
				e->ces_flags |= CESTATUS_XNAME_VALID;
			}
		}
		if (d[9] & 0x40)
			e->ces_flags |= CESTATUS_INVERTED;
		// The source address is turned back into type and unit by finding the range that holds it:
		// 1012 in a range of 40 from 1000 is unit 12. An address outside all four ranges leaves
		// CESTATUS_FROM_VALID clear.
		if (d[9] & 0x80) {
			int src = (int)ch_be(&d[10], 2);
			for (int t = 0; t <= CHET_DT; t++)
				if (src >= sc->sc_firsts[t] && src < sc->sc_firsts[t] + sc->sc_counts[t]) {
					e->ces_from_type = t;
					e->ces_from_unit = src - sc->sc_firsts[t];
					e->ces_flags |= CESTATUS_FROM_VALID;
					break;
				}
		}
		// The primary tag comes first, so the alternate tag starts at 48 behind it, or at 12 when
		// the page has no primary tags.
		int tag = 12;
		if (pvol && tag + CH_VOLTAG_LEN <= dlen) {
			ch_voltag_copy(&e->ces_pvoltag, d + tag);
			e->ces_flags |= CESTATUS_PVOL_VALID;
			tag += CH_VOLTAG_LEN;
		}
		if (avol && tag + CH_VOLTAG_LEN <= dlen) {
			ch_voltag_copy(&e->ces_avoltag, d + tag);
			e->ces_flags |= CESTATUS_AVOL_VALID;
		}
		if (dlen > fixed) {
			e->ces_vendor_len = (uint32_t)(dlen - fixed);
			// The pointer leads into the reply itself, so data must outlive every use of vendor.
			vendor[i] = d + fixed;
			vendor_len[i] = e->ces_vendor_len;
		}
	}
	return 0;
}

// The element layout and the move and exchange masks from the two mode
// pages; the 4-byte mode header comes first.
int
ch_get_params(struct ch_softc *sc, int flags)
{
	// The last field read is the two-byte drive count at 4 + 4 + 4 * 3 = 20, so both pages fit in
	// 24 bytes.
	uint8_t buf[24];
	memset(buf, 0, sizeof(buf));
	int error = scsipi_mode_sense(sc->sc_periph, 0x08, 0x1d, buf, sizeof(buf), flags,
	    CH_RETRIES, 6000);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "could not sense element address page\n");
		return error;
	}
	// Picker, slot, portal, drive: the page's order is the type order.
	for (int t = 0; t <= CHET_DT; t++) {
		sc->sc_firsts[t] = (int)ch_be(&buf[4 + 2 + 4 * t], 2);
		sc->sc_counts[t] = (int)ch_be(&buf[4 + 4 + 4 * t], 2);
	}
	memset(buf, 0, sizeof(buf));
	error = scsipi_mode_sense(sc->sc_periph, 0x08, 0x1f, buf, sizeof(buf), flags, CH_RETRIES,
	    6000);
	// By now the layout is new while the masks are still the previous ones. chopen refuses the
	// open on any error, so no command is built from that mixture.
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "could not sense capabilities page\n");
		return error;
	}
	// Each mask belongs to a source type and has one bit per destination type: 0x0a permits types
	// 1 and 3.
	for (int t = 0; t <= CHET_DT; t++) {
		sc->sc_movemask[t] = buf[4 + 4 + t];
		sc->sc_exchangemask[t] = buf[4 + 12 + t];
	}
	return 0;
}

// Notes the unit attentions in passing and returns SCSIPI_EPASSTHROUGH in every case, which leaves
// the handling of the command's error to the common code.
int
ch_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	auto *sc = (struct ch_softc *)device_private(periph->periph_dev);
	const uint8_t *s = xs->xs_sensebuf;
	// Fixed-format sense, response code 0x70 or 0x71, has its additional codes at bytes 12 and 13.
	// The pairs accepted are 28/00, medium may have changed, and 29/00, power-on or reset.
	if ((periph->periph_state & PSTATE_ERROR_RECOVERY) == 0 &&
	    ((s[0] & 0x7f) == 0x70 || (s[0] & 0x7f) == 0x71) &&
	    ((s[12] == 0x28 && s[13] == 0x00) || (s[12] == 0x29 && s[13] == 0x00))) {
		// The flag is dropped even for a command that tolerates media changes; only the event and
		// the wake-up are withheld then, as for the page reads at attachment.
		periph->periph_state &= ~PSTATE_MEDIA_IN;
		if ((xs->xs_ctl & XS_CTL_OK_MEDIACHG) == 0) {
			sc->sc_events |= CHEV_ELEMENT_STATUS_CHANGED;
			selnotify(&sc->sc_sel, POLLIN | POLLRDNORM, 0);
		}
	}
	return SCSIPI_EPASSTHROUGH;
}

namespace {
const struct periphsw ch_switch = {ch_interpret_sense, nullptr, nullptr, nullptr};
}  // namespace

int
chmatch(device_t, cfdata_t, void *aux)
{
	// The priority that scsipi_inqmatch stores is the match result, so the row it returns is not
	// needed.
	auto *sa = (struct scsipi_attach_info *)aux;
	int prio;
	(void)scsipi_inqmatch(&sa->sa_inqpat, ch_patterns, 1, sizeof(ch_patterns[0]), &prio);
	return prio;
}

void
chattach(device_t, device_t self, void *aux)
{
	auto *sc = (struct ch_softc *)device_private(self);
	auto *sa = (struct scsipi_attach_info *)aux;
	sc->sc_dev = self;
	sc->sc_periph = sa->sa_periph;
	// The device pointer and the select record must both be set up before the first command,
	// because ch_interpret_sense finds the softc through the one and notifies the other.
	sc->sc_periph->periph_dev = self;
	sc->sc_periph->periph_drvsw = &ch_switch;
	selinit(&sc->sc_sel);
	aprint_naive("\n");
	aprint_normal("\n");
	int prio;
	auto *q = (const struct ch_quirk *)scsipi_inqmatch(&sa->sa_inqpat, chquirks,
	    sizeof(chquirks) / sizeof(chquirks[0]), sizeof(chquirks[0]), &prio);
	sc->sc_settle = q != nullptr ? q->cq_settle : 0;
	if (sc->sc_settle != 0) {
		aprint_normal_dev(self, "waiting %d seconds for changer to settle...\n",
		    sc->sc_settle);
		for (int i = 0; i < sc->sc_settle; i++)
			ch_settle_delay(1000000);
	}
	// An offline changer still attaches: chopen reads the pages again, so it can come into use
	// later.
	if (ch_get_params(sc, XS_CTL_QUIET | XS_CTL_OK_MEDIACHG) != 0) {
		aprint_error_dev(self, "offline\n");
	} else {
		auto pl = [](int n) { return n == 1 ? "" : "s"; };
		aprint_normal_dev(self, "%d slot%s, %d drive%s, %d picker%s, %d portal%s\n",
		    sc->sc_counts[CHET_ST], pl(sc->sc_counts[CHET_ST]), sc->sc_counts[CHET_DT],
		    pl(sc->sc_counts[CHET_DT]), sc->sc_counts[CHET_MT], pl(sc->sc_counts[CHET_MT]),
		    sc->sc_counts[CHET_IE], pl(sc->sc_counts[CHET_IE]));
	}
	sc->sc_picker = sc->sc_firsts[CHET_MT];
}

int
chopen(dev_t dev, int, int, struct lwp *)
{
	struct ch_softc *sc = ch_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = sc->sc_periph;
	// The flag admits one opener. It is set only once the adapter reference is held, and the error
	// path below undoes both, so a failed open can be repeated.
	if (periph->periph_state & PSTATE_IN_USE)
		return EBUSY;
	int error = scsipi_adapter_addref(periph->periph_bus->chn_hba);
	if (error != 0)
		return error;
	periph->periph_state |= PSTATE_IN_USE;
	error = scsipi_test_unit_ready(periph, XS_CTL_OK_NOTREADY);
	// No flags are passed here, unlike at attachment, so a unit attention met while reading the
	// pages becomes a pending event for the new opener.
	if (error == 0)
		error = ch_get_params(sc, 0);
	if (error != 0) {
		scsipi_adapter_delref(periph->periph_bus->chn_hba);
		periph->periph_state &= ~PSTATE_IN_USE;
	}
	return error;
}

int
chclose(dev_t dev, int, int, struct lwp *)
{
	struct ch_softc *sc = ch_lookup(dev);
	struct scsipi_periph *periph = sc->sc_periph;
	// Commands still under way need the adapter, so they are drained before its reference is
	// dropped. PSTATE_IN_USE goes last, which keeps a new open out until then.
	scsipi_wait_drain(periph);
	scsipi_adapter_delref(periph->periph_bus->chn_hba);
	sc->sc_events = 0;
	periph->periph_state &= ~PSTATE_IN_USE;
	return 0;
}

int
chread(dev_t dev, struct uio *uio, int)
{
	struct ch_softc *sc = ch_lookup(dev);
	if (uio->uio_resid != (int)sizeof(sc->sc_events))
		return EINVAL;
	// The mask is cleared only after a successful copy, so a bad user buffer does not cost the
	// program its events.
	uint32_t ev = sc->sc_events;
	int error = uiomove(&ev, sizeof(ev), uio);
	if (error == 0)
		sc->sc_events = 0;
	return error;
}

namespace {

int
ch_status_bytes(struct ch_softc *sc, struct ch_status_bytes_req *req, int flag)
{
	int type = req->cesr_type;
	if (type < 0 || type > CHET_DT || sc->sc_counts[type] == 0)
		return EINVAL;
	uint8_t *data;
	int len;
	int error = ch_element_status_reply(sc, sc->sc_firsts[type], sc->sc_counts[type], false,
	    &data, &len);
	if (error != 0)
		return error;
	int nrep = (int)ch_be(&data[2], 2), dlen = (int)ch_be(&data[10], 2);
	if (nrep != sc->sc_counts[type])
		aprint_error_dev(sc->sc_dev, "warning, READ ELEMENT STATUS avail != count\n");
	// nrep comes from the device, so the smaller of it and the known count bounds the loop and the
	// writes to bytes.
	int n = nrep < sc->sc_counts[type] ? nrep : sc->sc_counts[type];
	auto *bytes = (uint8_t *)kmem_zalloc((size_t)sc->sc_counts[type], KM_SLEEP);
	int got = 0;
	// Byte 2 of each descriptor is collected. With dlen 16 the third element's byte is at 16 + 2 *
	// 16 + 2 = 50 and is taken only if the reply is longer than that; a short reply yields fewer
	// bytes, not an error.
	for (; got < n && dlen > 2 && 16 + got * dlen + 2 < len; got++)
		bytes[got] = data[16 + got * dlen + 2];
	if (got > 0)
		error = ch_copyout(bytes, req->cesr_data, (size_t)got, flag);
	kmem_free(bytes, (size_t)sc->sc_counts[type]);
	kmem_free(data, (size_t)len);
	return error;
}

int
ch_get_element_status(struct ch_softc *sc, struct ch_status_req *req, int flag)
{
	int type = req->cesr_type;
	if (type < 0 || type > CHET_DT)
		return EINVAL;
	if (sc->sc_counts[type] == 0 || req->cesr_unit < 0 ||
	    req->cesr_unit >= sc->sc_counts[type])
		return ENODEV;
	int count = req->cesr_count;
	if (count <= 0 || req->cesr_unit + count > sc->sc_counts[type])
		return EINVAL;
	int first = sc->sc_firsts[type] + req->cesr_unit;
	uint8_t *data;
	int len;
	int error = ch_element_status_reply(sc, first, count,
	    (req->cesr_flags & CESR_VOLTAGS) != 0, &data, &len);
	if (error != 0)
		return error;
	size_t rsize = sizeof(struct ch_element_status) * (size_t)count;
	auto *ces = (struct ch_element_status *)kmem_zalloc(rsize, KM_SLEEP);
	auto **vendor = (const uint8_t **)kmem_zalloc(sizeof(uint8_t *) * (size_t)count, KM_SLEEP);
	auto *vlen = (uint32_t *)kmem_zalloc(sizeof(uint32_t) * (size_t)count, KM_SLEEP);
	error = ch_element_records(sc, data, len, first, count, ces, vendor, vlen);
	// Vendor data goes out before its record, through a table of 32-bit addresses with one entry
	// per element; a zero entry skips it. The loop stops at the first failed copy, and records
	// copied earlier stay with the caller.
	for (int i = 0; error == 0 && i < count; i++) {
		if (vendor[i] != nullptr && req->cesr_vendor_data != 0) {
			uint32_t uaddr;
			error = ch_copyin(req->cesr_vendor_data + 4 * (uint32_t)i, &uaddr,
			    sizeof(uaddr), flag);
			if (error == 0 && uaddr != 0)
				error = ch_copyout(vendor[i], uaddr, vlen[i], flag);
		}
		if (error == 0)
			error = ch_copyout(&ces[i], req->cesr_data +
			    (uint32_t)(sizeof(struct ch_element_status) * (size_t)i),
			    sizeof(ces[i]), flag);
	}
	kmem_free(vlen, sizeof(uint32_t) * (size_t)count);
	kmem_free(vendor, sizeof(uint8_t *) * (size_t)count);
	kmem_free(ces, rsize);
	kmem_free(data, (size_t)len);
	return error;
}

int
ch_set_voltag(struct ch_softc *sc, struct ch_voltag_req *req)
{
	uint16_t addr;
	int error = ch_element(sc, req->csvr_type, req->csvr_unit, &addr);
	if (error != 0)
		return error;
	// The even action codes are for primary tags and the next odd one for alternates: replace is
	// 0x0a, replace alternate 0x0b.
	int action;
	switch (req->csvr_flags & CSVR_MODE_MASK) {
	case CSVR_MODE_SET: action = 0x08; break;
	case CSVR_MODE_REPLACE: action = 0x0a; break;
	case CSVR_MODE_CLEAR: action = 0x0c; break;
	default: return EINVAL;
	}
	if (req->csvr_flags & CSVR_ALTERNATE)
		action++;
	uint8_t block[CH_VOLTAG_LEN];
	int plen = 0;
	// The clearing actions, 0x0c and 0x0d, carry no tag, so plen stays 0 and the command moves no
	// data.
	if (action < 0x0c) {
		memset(block, ' ', sizeof(block));
		block[32] = block[33] = 0;
		// Capitals, digits and the underscore pass. A space inside a tag could not be told from
		// the padding when ch_voltag_copy reads it back.
		for (int i = 0; i < 32 && req->csvr_voltag.cv_tag[i] != '\0'; i++) {
			char c = req->csvr_voltag.cv_tag[i];
			if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
				return EINVAL;
			block[i] = (uint8_t)c;
		}
		ch_put(&block[34], req->csvr_voltag.cv_serial, 2);
		plen = CH_VOLTAG_LEN;
	}
	uint8_t cdb[12] = {0xb6};
	ch_put(&cdb[2], addr, 2);
	cdb[5] = (uint8_t)action;
	ch_put(&cdb[8], (uint32_t)plen, 2);
	return ch_command(sc, cdb, 12, plen != 0 ? block : nullptr, plen, CH_TIMEOUT,
	    plen != 0 ? XS_CTL_OUT : 0);
}

}  // namespace

int
chioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct ch_softc *sc = ch_lookup(dev);
	// Three queries work on a read-only descriptor. Everything else needs FWRITE, including the
	// full element status and the commands forwarded by the default case.
	if (cmd != CH_GET_PARAMS && cmd != CH_GET_STATUS_BYTES && cmd != CH_GET_PICKER &&
	    (flag & FWRITE) == 0)
		return EBADF;
	uint8_t cdb[12];
	memset(cdb, 0, sizeof(cdb));
	int error;
	switch (cmd) {
	case CH_MOVE_MEDIUM: {
		auto *r = (struct ch_move_req *)data;
		uint16_t from, to;
		if ((error = ch_element(sc, r->cm_fromtype, r->cm_fromunit, &from)) != 0 ||
		    (error = ch_element(sc, r->cm_totype, r->cm_tounit, &to)) != 0)
			return error;
		// The from type indexes the table, so this test must stay behind the ch_element calls that
		// validate it.
		if ((sc->sc_movemask[r->cm_fromtype] & (1 << r->cm_totype)) == 0)
			return ENODEV;
		cdb[0] = 0xa5;
		ch_put(&cdb[2], (uint32_t)sc->sc_picker, 2);
		ch_put(&cdb[4], from, 2);
		ch_put(&cdb[6], to, 2);
		if (r->cm_flags & CM_INVERT)
			cdb[10] |= 0x01;
		return ch_command(sc, cdb, 12, nullptr, 0, CH_TIMEOUT, 0);
	}
	case CH_EXCHANGE_MEDIUM: {
		auto *r = (struct ch_exchange_req *)data;
		uint16_t src, d1, d2;
		if ((error = ch_element(sc, r->ce_srctype, r->ce_srcunit, &src)) != 0 ||
		    (error = ch_element(sc, r->ce_fdsttype, r->ce_fdstunit, &d1)) != 0 ||
		    (error = ch_element(sc, r->ce_sdsttype, r->ce_sdstunit, &d2)) != 0)
			return error;
		// An exchange is two moves, source to first destination and the medium found there on to
		// the second, so each leg is checked in the mask of the type it starts from.
		if ((sc->sc_exchangemask[r->ce_srctype] & (1 << r->ce_fdsttype)) == 0 ||
		    (sc->sc_exchangemask[r->ce_fdsttype] & (1 << r->ce_sdsttype)) == 0)
			return ENODEV;
		cdb[0] = 0xa6;
		ch_put(&cdb[2], (uint32_t)sc->sc_picker, 2);
		ch_put(&cdb[4], src, 2);
		ch_put(&cdb[6], d1, 2);
		ch_put(&cdb[8], d2, 2);
		if (r->ce_flags & CE_INVERT1)
			cdb[10] |= 0x01;
		if (r->ce_flags & CE_INVERT2)
			cdb[10] |= 0x02;
		return ch_command(sc, cdb, 12, nullptr, 0, CH_TIMEOUT, 0);
	}
	case CH_POSITION: {
		auto *r = (struct ch_position_req *)data;
		uint16_t to;
		if ((error = ch_element(sc, r->cp_type, r->cp_unit, &to)) != 0)
			return error;
		// This is a 10-byte command with its invert bit in byte 8, where the two 12-byte ones have
		// it in byte 10.
		cdb[0] = 0x2b;
		ch_put(&cdb[2], (uint32_t)sc->sc_picker, 2);
		ch_put(&cdb[4], to, 2);
		if (r->cp_flags & CP_INVERT)
			cdb[8] |= 0x01;
		return ch_command(sc, cdb, 10, nullptr, 0, CH_TIMEOUT, 0);
	}
	case CH_GET_PICKER:
		*(int32_t *)data = sc->sc_picker - sc->sc_firsts[CHET_MT];
		return 0;
	case CH_SET_PICKER: {
		// Programs count pickers from 0, while sc_picker holds an element address: with pickers
		// from address 1, unit 0 is stored as 1.
		int unit = *(int32_t *)data;
		if (unit < 0 || unit >= sc->sc_counts[CHET_MT])
			return EINVAL;
		sc->sc_picker = sc->sc_firsts[CHET_MT] + unit;
		return 0;
	}
	case CH_GET_PARAMS: {
		auto *p = (struct ch_params *)data;
		p->cp_curpicker = sc->sc_picker - sc->sc_firsts[CHET_MT];
		p->cp_npickers = sc->sc_counts[CHET_MT];
		p->cp_nslots = sc->sc_counts[CHET_ST];
		p->cp_nportals = sc->sc_counts[CHET_IE];
		p->cp_ndrives = sc->sc_counts[CHET_DT];
		return 0;
	}
	case CH_INIT_STATUS: {
		int total = 0;
		for (int t = 0; t <= CHET_DT; t++)
			total += sc->sc_counts[t];
		// The pages may claim 65535 elements of each kind: a time-out
		// that wraps would be none.
		int64_t ms = (int64_t)total * 300000 + 600000;
		cdb[0] = 0x07;
		// The limit is ten minutes plus five per element, so 40 elements allow 12600000 ms, or
		// three and a half hours. From 7157 elements on the sum exceeds INT_MAX and is capped.
		error = ch_command(sc, cdb, 6, nullptr, 0, ms > INT_MAX ? INT_MAX : (int)ms,
		    XS_CTL_OK_ILLREQ);
		// A completed scan sets the flag that ch_interpret_sense clears on a unit attention.
		if (error == 0)
			sc->sc_periph->periph_state |= PSTATE_MEDIA_IN;
		return error;
	}
	case CH_GET_STATUS_BYTES:
		return ch_status_bytes(sc, (struct ch_status_bytes_req *)data, flag);
	case CH_GET_ELEMENT_STATUS:
		return ch_get_element_status(sc, (struct ch_status_req *)data, flag);
	case CH_SET_VOLUME_TAG:
		return ch_set_voltag(sc, (struct ch_voltag_req *)data);
	default:
		return scsipi_do_ioctl(sc->sc_periph, dev, cmd, data, flag, l);
	}
}

int
chpoll(dev_t dev, int events, struct lwp *l)
{
	struct ch_softc *sc = ch_lookup(dev);
	// Output counts as ready without a check. For input the caller is recorded only while no event
	// is pending, and selnotify in ch_interpret_sense wakes it later.
	int revents = events & (POLLOUT | POLLWRNORM);
	if (events & (POLLIN | POLLRDNORM)) {
		if (sc->sc_events != 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(l, &sc->sc_sel);
	}
	return revents;
}

namespace {

void
filt_chdetach(struct knote *kn)
{
	// Read and write knotes sit on the same list, so one detach routine serves both filters.
	auto *sc = (struct ch_softc *)kn->kn_hook;
	SLIST_REMOVE(&sc->sc_sel.sel_klist, kn, knote, kn_selnext);
}

int
filt_chread(struct knote *kn, long)
{
	auto *sc = (struct ch_softc *)kn->kn_hook;
	if (sc->sc_events == 0)
		return 0;
	kn->kn_data = sizeof(sc->sc_events);
	return 1;
}

int
filt_chwrite(struct knote *, long)
{
	return 1;
}

const struct filterops chread_filtops = {1, nullptr, filt_chdetach, filt_chread};
const struct filterops chwrite_filtops = {1, nullptr, filt_chdetach, filt_chwrite};

}  // namespace

int
chkqfilter(dev_t dev, struct knote *kn)
{
	struct ch_softc *sc = ch_lookup(dev);
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &chread_filtops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &chwrite_filtops;
		break;
	default:
		return EINVAL;
	}
	// An unknown filter has returned above, so only knotes with a filter table and a detach
	// routine reach the list.
	kn->kn_hook = sc;
	SLIST_INSERT_HEAD(&sc->sc_sel.sel_klist, kn, kn_selnext);
	return 0;
}

namespace {
int ch_nowrite(dev_t, struct uio *, int) { return ENODEV; }
}  // namespace

struct cfattach ch_ca = {"ch", {}, sizeof(struct ch_softc), 0x02, chmatch, chattach, nullptr,
	nullptr, nullptr, nullptr};

const struct cdevsw ch_cdevsw = {chopen, chclose, chread, ch_nowrite, chioctl, nullptr, nullptr,
	chpoll, nullptr, chkqfilter, 0};
DEVSW_RECORD(ch, nullptr, &ch_cdevsw);
