// The HID report-descriptor parser. It reads only the buffer it is given.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/hid.h"

struct hid_parser_state {
	const uint8_t *start, *end, *p;
	struct hid_item_rec cur;
	uint32_t usages[HID_MAX_USAGES];
	int nu;
	int minset;
	int multi, multimax;
	enum hid_kind kind;
};

namespace {

// Clears the local state: usage through delimiter.
void
hid_clear_local(struct hid_item_rec *c)
{
	c->usage = 0;
	c->usage_minimum = 0;
	c->usage_maximum = 0;
	c->designator_index = 0;
	c->designator_minimum = 0;
	c->designator_maximum = 0;
	c->string_index = 0;
	c->string_minimum = 0;
	c->string_maximum = 0;
	c->set_delimiter = 0;
}

} // namespace

struct hid_parser_state *
hid_start_parse(const void *d, int len, enum hid_kind kind)
{
	struct hid_parser_state *s =
	    (struct hid_parser_state *)kmem_zalloc(sizeof(*s), KM_SLEEP);
	s->start = s->p = (const uint8_t *)d;
	s->end = (const uint8_t *)d + len;
	s->kind = kind;
	return s;
}

void
hid_end_parse(struct hid_parser_state *s)
{
	while (s->cur.next != nullptr) {
		struct hid_item_rec *hi = s->cur.next->next;
		kmem_free(s->cur.next, sizeof(*s->cur.next));
		s->cur.next = hi;
	}
	kmem_free(s, sizeof(*s));
}

int
hid_get_item(struct hid_parser_state *s, struct hid_item_rec *h)
{
	struct hid_item_rec *c = &s->cur;

	for (;;) {
		if (s->multimax != 0) {
			if (s->multi < s->multimax) {
				c->usage = s->usages[s->multi < s->nu ? s->multi : s->nu - 1];
				s->multi++;
				*h = *c;
				h->next = nullptr;
				c->location.pos += c->location.size;
				return 1;
			}
			c->location.count = (uint32_t)s->multimax;
			s->multimax = 0;
			s->nu = 0;
			hid_clear_local(c);
		}
		if (s->p >= s->end)
			return 0;

		uint32_t bSize, bType, bTag;
		const uint8_t *data;
		uint8_t bp = *s->p++;
		if (bp == 0xfe) {
			// A long item: size, tag, data.
			if (s->end - s->p < 2)
				return 0;
			bSize = (uint32_t)(s->p[0] | s->p[1] << 8);
			if (s->end - s->p < 3 || (uint32_t)(s->end - s->p - 3) < bSize)
				return 0;
			bTag = s->p[2];
			data = s->p + 3;
			s->p += 3 + bSize;
			bType = 0xff;
		} else {
			bSize = bp & 3;
			if (bSize == 3)
				bSize = 4;
			bType = (bp >> 2) & 3;
			bTag = (bp >> 4) & 0xf;
			if ((uint32_t)(s->end - s->p) < bSize)
				return 0;
			data = s->p;
			s->p += bSize;
		}
		uint32_t dval;
		switch (bSize) {
		case 0: dval = 0; break;
		case 1: dval = data[0]; break;
		case 2: dval = (uint32_t)(data[0] | data[1] << 8); break;
		case 4:
			dval = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
			    (uint32_t)data[3] << 24;
			break;
		default:
			printf("BAD LENGTH %d\n", (int)bSize);
			continue;
		}
		const uint32_t udval = bSize < 4 ? (c->usage_page & 0xffff0000u) | dval : dval;

		switch (bType) {
		case 0:	// main
			switch (bTag) {
			case 8: case 9: case 11: {
				const enum hid_kind k = bTag == 8 ? HID_KIND_INPUT :
				    bTag == 9 ? HID_KIND_OUTPUT : HID_KIND_FEATURE;
				if (s->kind != k) {
					s->nu = 0;
					hid_clear_local(c);
					s->minset = 0;
					continue;
				}
				c->kind = k;
				c->flags = dval;
				if (c->flags & HIO_VARIABLE_BIT) {
					// No more fields than a report can carry from here:
					// a count claiming billions would keep the parser
					// busy for minutes.
					const uint32_t bits = c->location.size != 0 ? c->location.size : 1;
					const uint32_t room = c->location.pos < HID_MAX_REPORT_BITS ?
					    (HID_MAX_REPORT_BITS - c->location.pos) / bits : 0;
					if (c->location.count > room)
						c->location.count = room;
					s->multimax = (int)c->location.count;
					s->multi = 0;
					c->location.count = 1;
					if (s->minset) {
						// A range stops at the list's end, however wide.
						int added = 0;
						for (uint64_t u = c->usage_minimum;
						    u <= c->usage_maximum && s->nu < HID_MAX_USAGES; u++) {
							s->usages[s->nu++] = (uint32_t)u;
							added++;
						}
						if (added == 0 && s->nu < HID_MAX_USAGES)
							s->usages[s->nu++] = c->usage_minimum;
						s->minset = 0;
					}
					if (s->nu == 0)
						s->usages[s->nu++] = c->usage;
					if (s->multimax == 0) {
						// No fields: the hand-out is over before it
						// starts, its usages and count go with it.
						c->location.count = 0;
						s->nu = 0;
						hid_clear_local(c);
					}
					continue;
				}
				c->usage = c->usage_page & 0xffff0000u;
				*h = *c;
				h->next = nullptr;
				c->location.pos += c->location.size * c->location.count;
				s->minset = 0;
				s->nu = 0;
				hid_clear_local(c);
				return 1;
			}
			case 10:
				c->kind = HID_KIND_COLLECTION;
				c->collection = dval;
				c->collection_level++;
				*h = *c;
				h->next = nullptr;
				hid_clear_local(c);
				s->nu = 0;
				return 1;
			case 12:
				c->kind = HID_KIND_END_COLLECTION;
				c->collection_level--;
				*h = *c;
				h->next = nullptr;
				s->nu = 0;
				return 1;
			default:
				printf("Main bTag=%d\n", (int)bTag);
				break;
			}
			break;
		case 1:	// global
			switch (bTag) {
			case 0: c->usage_page = dval << 16; break;
			case 1: c->logical_minimum = dval; break;
			case 2: c->logical_maximum = dval; break;
			case 3: c->physical_minimum = dval; break;
			case 4: c->physical_maximum = dval; break;
			case 5: c->unit_exponent = dval; break;
			case 6: c->unit = dval; break;
			case 7: c->location.size = dval; break;
			case 8:
				c->report_id = dval;
				c->location.pos = 0;
				break;
			case 9: c->location.count = dval; break;
			case 10: {
				struct hid_item_rec *hi =
				    (struct hid_item_rec *)kmem_alloc(sizeof(*hi), KM_SLEEP);
				*hi = *c;
				c->next = hi;
				break;
			}
			case 11: {
				struct hid_item_rec *hi = c->next;
				if (hi == nullptr)
					break;
				const uint32_t pos = c->location.pos;
				*c = *hi;
				c->location.pos = pos;
				kmem_free(hi, sizeof(*hi));
				break;
			}
			default:
				printf("Global bTag=%d\n", (int)bTag);
				break;
			}
			break;
		case 2:	// local
			switch (bTag) {
			case 0:
				c->usage = udval;
				if (s->nu < HID_MAX_USAGES)
					s->usages[s->nu++] = udval;
				break;
			case 1:
				s->minset = 1;
				c->usage_minimum = udval;
				break;
			case 2: c->usage_maximum = udval; break;
			case 3: c->designator_index = dval; break;
			case 4: c->designator_minimum = dval; break;
			case 5: c->designator_maximum = dval; break;
			case 7: c->string_index = dval; break;
			case 8: c->string_minimum = dval; break;
			case 9: c->string_maximum = dval; break;
			case 10: c->set_delimiter = dval; break;
			default:
				printf("Local bTag=%d\n", (int)bTag);
				break;
			}
			break;
		default:
			printf("default bType=%d\n", (int)bType);
			break;
		}
	}
}

int
hid_report_size(const void *buf, int len, enum hid_kind k, uint8_t id)
{
	struct hid_item_rec h;
	uint32_t lo = 0, hi = 0;
	bool any = false;
	struct hid_parser_state *s = hid_start_parse(buf, len, k);
	while (hid_get_item(s, &h)) {
		if (h.kind != k || h.report_id != id)
			continue;
		if (!any) {
			lo = h.location.pos;
			any = true;
		}
		hi = h.location.pos + h.location.size * h.location.count;
	}
	hid_end_parse(s);
	if (!any)
		return 0;
#ifdef DIAGNOSTIC
	if (lo != 0)
		printf("hid_report_size: lo != 0\n");
#endif
	return (int)((hi - lo + 7) / 8);
}

int
hid_locate(const void *desc, int size, uint32_t u, uint8_t id, enum hid_kind k,
    struct hid_field_location *loc, uint32_t *flags)
{
	struct hid_item_rec h;
	struct hid_parser_state *s = hid_start_parse(desc, size, k);
	while (hid_get_item(s, &h)) {
		if (h.kind == k && !(h.flags & HIO_CONST_BIT) && h.usage == u &&
		    h.report_id == id) {
			if (loc != nullptr)
				*loc = h.location;
			if (flags != nullptr)
				*flags = h.flags;
			hid_end_parse(s);
			return 1;
		}
	}
	hid_end_parse(s);
	if (loc != nullptr)
		loc->size = 0;
	return 0;
}

uint32_t
hid_get_udata(const uint8_t *buf, const struct hid_field_location *loc)
{
	const uint32_t hpos = loc->pos, hsize = loc->size;
	if (hsize == 0)
		return 0;
	const uint32_t off = hpos / 8, end = (hpos + hsize + 7) / 8;
	uint32_t data = 0;
	for (uint32_t i = off; i < end && i - off < 4; i++)
		data |= (uint32_t)buf[i] << (8 * (i - off));
	data >>= hpos % 8;
	if (hsize < 32)
		data &= (1u << hsize) - 1;
	return data;
}

int32_t
hid_get_data(const uint8_t *buf, const struct hid_field_location *loc)
{
	const uint32_t data = hid_get_udata(buf, loc);
	const uint32_t hsize = loc->size;
	if (hsize == 0 || hsize >= 32)
		return (int32_t)data;
	const uint32_t sign = 1u << (hsize - 1);
	return (int32_t)((data ^ sign) - sign);
}

int
hid_is_collection(const void *desc, int size, uint8_t id, uint32_t usage)
{
	struct hid_item_rec hi;
	uint32_t coll_usage = ~0u;
	struct hid_parser_state *hd = hid_start_parse(desc, size, HID_KIND_INPUT);
	while (hid_get_item(hd, &hi)) {
		if (hi.kind == HID_KIND_COLLECTION && hi.collection == 1)
			coll_usage = hi.usage;
		if (hi.kind == HID_KIND_END_COLLECTION)
			coll_usage = ~0u;
		if (hi.kind == HID_KIND_INPUT && coll_usage == usage && hi.report_id == id) {
			hid_end_parse(hd);
			return 1;
		}
	}
	hid_end_parse(hd);
	return 0;
}
