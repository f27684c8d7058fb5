/*
 * Simulates a tape library whose elements of four types share one address space, each type a run
 * starting at first[t]; at() turns an address into an element. start() checks and carries out a
 * command at once, except for a volume tag that needs parameter data: there it asks for 36 bytes
 * and finish() stores them. Refused commands end in check_condition() and leave the elements as
 * they were.
 */
#include "sim/dev/scsi/changer.h"

#include <algorithm>
#include <cstring>

namespace sim::scsi {

namespace {

// SMC element type codes, by our type.
constexpr uint8_t kTypeCode[4] = {1, 2, 3, 4};

void
put16(uint8_t *p, unsigned v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

unsigned
get16(const uint8_t *p)
{
	return (unsigned)p[0] << 8 | p[1];
}

} // namespace

Changer::Changer(unsigned pickers, unsigned slots, unsigned portals, unsigned drives)
{
	elements[Picker].resize(pickers);
	elements[Slot].resize(slots);
	elements[Portal].resize(portals);
	elements[Drive].resize(drives);
}

// Returns null for an address outside the four ranges and then leaves *type unset; type may be
// null when the caller doesn't need it.
Changer::Element *
Changer::at(unsigned a, int *type)
{
	for (int t = 0; t < 4; t++)
		if (a >= first[t] && a < first[t] + elements[t].size()) {
			if (type != nullptr)
				*type = t;
			return &elements[t][a - first[t]];
		}
	return nullptr;
}

void
Changer::read_element_status(Exchange &x)
{
	const uint8_t *c = x.cdb.data();
	bool voltag = (c[1] & 0x10) != 0;
	unsigned start = get16(&c[2]), count = get16(&c[4]);
	uint32_t alloc = (uint32_t)c[7] << 16 | (uint32_t)c[8] << 8 | c[9];
	int type = 0;
	if (at(start, &type) == nullptr) {
		check_condition(*this, x, ILLEGAL_REQUEST, 0x21);	// invalid element address
		return;
	}
	// 16 bytes per element, or 52 with the volume tag.
	const unsigned dlen = 12 + (voltag ? 36 : 0) + 4;
	std::vector<uint8_t> d(16, 0);
	unsigned n = 0;
	for (unsigned a = start; a < start + count; a++) {
		int t = -1;
		Element *e = at(a, &t);
		// One answer covers one element type, so the run ends at the first element of another
		// type, at a gap or at report_max: with ten slots, 20 asked from the third slot gives 8.
		if (e == nullptr || t != type || (report_max != 0 && n == report_max))
			break;
		std::vector<uint8_t> r(dlen, 0);
		put16(&r[0], a);
		r[2] = (uint8_t)((e->full ? 0x01 : 0) | (e->except ? 0x04 : 0) | 0x08);
		r[4] = e->asc;
		r[5] = e->ascq;
		if (e->source >= 0) {
			r[9] = 0x80;
			put16(&r[10], (unsigned)e->source);
		}
		if (voltag) {
			memset(&r[12], ' ', 32);
			if (e->full)
				memcpy(&r[12], e->tag.data(), std::min<size_t>(32, e->tag.size()));
			put16(&r[12 + 34], e->full ? e->serial : 0);
		}
		d.insert(d.end(), r.begin(), r.end());
		n++;
	}
	put16(&d[0], start);
	put16(&d[2], n);
	// The count leaves out the 8-byte header itself. Three elements without tags make 16 + 48 = 64
	// bytes: 56 is stored here, and 48 in the page header below.
	uint32_t rest = (uint32_t)d.size() - 8;
	d[5] = (uint8_t)(rest >> 16);
	d[6] = (uint8_t)(rest >> 8);
	d[7] = (uint8_t)rest;
	d[8] = kTypeCode[type];
	d[9] = voltag ? 0x80 : 0;
	put16(&d[10], dlen);
	uint32_t bytes = n * dlen;
	d[13] = (uint8_t)(bytes >> 16);
	d[14] = (uint8_t)(bytes >> 8);
	d[15] = (uint8_t)bytes;
	data_in(x, std::move(d), alloc);
}

void
Changer::start(Exchange &x)
{
	commands++;
	const uint8_t *c = x.cdb.data();
	const uint8_t op = x.cdb.empty() ? 0xff : c[0];
	// The move that reaches the count is itself refused by the attention below and moves nothing.
	// The counter then runs past door_after, so the event comes once.
	if (op == 0xa5 && door_after != 0 && ++move_commands == door_after)
		door_event = true;
	x.status = GOOD;
	x.ended = false;
	// REQUEST SENSE must still find the sense of the command before it; other commands clear it.
	if (op != 0x03)
		sense = Sense{};
	// INQUIRY and REQUEST SENSE pass and leave the condition pending. Each other command reports
	// one condition, so a reset and a door event together refuse two commands.
	if ((power_on || door_event) && op != 0x12 && op != 0x03) {
		// The reset first, then the door.
		uint8_t asc = power_on ? 0x29 : 0x28;
		if (power_on)
			power_on = false;
		else
			door_event = false;
		check_condition(*this, x, UNIT_ATTENTION, asc);
		return;
	}
	static constexpr uint8_t group_len[8] = {6, 10, 10, 0, 16, 12, 0, 0};
	// This also guards the indexing below: an empty command has op 0xff, whose group length is 0,
	// and a short one is refused before its missing bytes are read.
	if (group_len[op >> 5] == 0 || x.cdb.size() < group_len[op >> 5]) {
		check_condition(*this, x, ILLEGAL_REQUEST, 0x20);
		return;
	}
	switch (op) {
	case 0x00:
		return;
	case 0x03:
		request_sense(*this, x, c[4]);
		return;
	case 0x12:	// a medium changer, removable
		data_in(x, inquiry_data(0x08, true, vendor, product, revision), c[4]);
		return;
	case 0x1a: {
		std::vector<uint8_t> d(4 + 20, 0);
		// The 24 bytes less the length byte itself.
		d[0] = 23;
		uint8_t page = c[2] & 0x3f;
		d[4] = page;
		d[5] = 0x12;
		if (page == 0x1d) {
			for (int t = 0; t < 4; t++) {
				put16(&d[4 + 2 + 4 * t], first[t]);
				put16(&d[4 + 4 + 4 * t], (unsigned)elements[t].size());
			}
		} else if (page == 0x1f) {
			for (int t = 0; t < 4; t++) {
				d[4 + 4 + t] = move_mask[t];
				d[4 + 12 + t] = exchange_mask[t];
			}
		} else {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x24);
			return;
		}
		data_in(x, d, c[4]);
		return;
	}
	case 0xb8:
		read_element_status(x);
		return;
	case 0xa5: {	// move medium
		int st = 0, dt = 0;
		Element *s = at(get16(&c[4]), &st), *d = at(get16(&c[6]), &dt);
		if (s == nullptr || d == nullptr || at(get16(&c[2])) == nullptr) {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x21);
			return;
		}
		// Bit dt of the source type's mask permits the move: for destination type 3 it is 0x08.
		if ((move_mask[st] & (1 << dt)) == 0) {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x3b, 0x0e);
			return;
		}
		if (!s->full || d->full) {
			// Source empty or destination full.
			check_condition(*this, x, ILLEGAL_REQUEST, 0x3b, s->full ? 0x0d : 0x0e);
			return;
		}
		*d = *s;
		// Set after the copy, which brought along the element's older source. A move onto itself
		// can't get here, since its destination is full.
		d->source = (int)get16(&c[4]);
		*s = Element{};
		moves++;
		return;
	}
	case 0xa6: {	// exchange medium: source to first, first to second
		int st = 0, ft = 0, sdt = 0;
		unsigned sa = get16(&c[4]), fa = get16(&c[6]), qa = get16(&c[8]);
		Element *s = at(sa, &st), *f = at(fa, &ft), *q = at(qa, &sdt);
		if (s == nullptr || f == nullptr || q == nullptr) {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x21);
			return;
		}
		// Two full destinations are refused unless the second is the source, which the move
		// empties first: that is a plain swap.
		if (!s->full || (f->full && q->full && qa != sa)) {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x3b, 0x0e);
			return;
		}
		// Both are copied before anything is cleared, because the second destination may be the
		// source. Swapping 5 with 20 empties 5, fills 20, then puts the displaced medium in 5.
		Element moving = *s, displaced = *f;
		*s = Element{};
		*f = moving;
		f->source = (int)sa;
		if (displaced.full) {
			*q = displaced;
			q->source = (int)fa;
		}
		exchanges++;
		return;
	}
	case 0x2b:	// position to element
		if (at(get16(&c[4])) == nullptr) {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x21);
			return;
		}
		picker_at = (int)get16(&c[4]);
		positions++;
		return;
	case 0x07:
		inits++;
		return;
	case 0xb6: {	// send volume tag
		if (at(get16(&c[2])) == nullptr) {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x21);
			return;
		}
		unsigned len = get16(&c[8]);
		if (c[5] < 0x08 || c[5] > 0x0d || (c[5] < 0x0c && len != 36)) {
			check_condition(*this, x, ILLEGAL_REQUEST, 0x24);
			return;
		}
		// These codes carry no parameter data. The even one clears the tag at once; the odd one is
		// for the alternate tag and changes nothing.
		if (c[5] >= 0x0c) {
			Element *e = at(get16(&c[2]));
			if ((c[5] & 1) == 0)
				e->tag.clear();
			return;
		}
		x.dir = Dir::Out;
		x.want = 36;
		return;
	}
	default:
		check_condition(*this, x, ILLEGAL_REQUEST, 0x20);
		return;
	}
}

void
Changer::finish(Exchange &x)
{
	if (x.ended || x.dir != Dir::Out || x.cdb.empty() || x.cdb[0] != 0xb6)
		return;
	const uint8_t *c = x.cdb.data();
	if (x.out.size() < 36) {
		check_condition(*this, x, ILLEGAL_REQUEST, 0x26);	// invalid field in parameter list
		return;
	}
	// start() has already checked this address, so the lookup finds an element.
	Element *e = at(get16(&c[2]));
	if ((c[5] & 1) != 0)	// the alternate tag: not kept
		return;
	std::string tag((const char *)x.out.data(), 32);
	// For an all-blank field the search gives npos, and npos + 1 wraps to 0, so the whole tag is
	// erased.
	tag.erase(tag.find_last_not_of(' ') + 1);
	if (c[5] == 0x08 && !e->tag.empty()) {
		check_condition(*this, x, ILLEGAL_REQUEST, 0x26);	// assert over an existing tag
		return;
	}
	e->tag = tag;
	e->serial = (uint16_t)get16(&x.out[34]);
}

Changer *
add_changer(Bus &b, unsigned id, const std::string &spec, std::string *err)
{
	uint64_t door = 0;
	if (spec != "changer") {
		// The prefix is 13 characters long, so a spec of just that size has no number.
		if (spec.rfind("changer,door=", 0) != 0 || spec.size() == 13) {
			*err = spec + ": changer or changer,door=N";
			return nullptr;
		}
		door = std::stoull(spec.substr(13));
	}
	// A target already at this id is kept, and its LUN 0 is replaced.
	Target *t = b.targets[id] ? b.targets[id].get() : b.add(id);
	auto c = std::make_unique<Changer>(1, 10, 1, 2);
	for (int i = 0; i < 4; i++) {
		// Slot 0 stays empty; slots 1 to 4 get TAPE01 to TAPE04 with serials 1 to 4.
		Changer::Element &e = c->elements[Changer::Slot][(size_t)i + 1];
		e.full = true;
		e.tag = "TAPE0" + std::to_string(i + 1);
		e.serial = (uint16_t)(i + 1);
	}
	c->door_after = door;
	// Taken before the move; the target owns the changer, and the caller's pointer lasts as long
	// as LUN 0 holds it.
	Changer *p = c.get();
	t->luns[0] = std::move(c);
	return p;
}

} // namespace sim::scsi
