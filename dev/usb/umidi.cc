// USB MIDI: bulk endpoints carrying 4-byte event packets, their jacks
// (cables), and MIDI devices pairing an out jack with an in jack, each
// attached to the MIDI layer. Output is paced by a soft interrupt that
// asks an open jack for its next message only while the endpoint's
// buffer keeps a free packet slot for every open jack.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/intr.h"
#include "sys/param.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/midi_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/umidivar.h"

namespace {

// Wildcard of the quirk table. USB vendor and product ids are 16 bits wide, so no real one equals
// it.
constexpr uint32_t ANY = 0xffffffffu;
enum : uint8_t { UDESC_CS_INTERFACE = 0x24, UDESC_CS_ENDPOINT = 0x25, UDESCSUB_MS_HEADER = 1,
	UDESCSUB_MS_IN_JACK = 2, UDESCSUB_MS_OUT_JACK = 3 };
// Failure codes of the attach steps, printed by umidi_attach. alloc_all_endpoints can also return
// the usb_status of a failed pipe open, so a printed number may come from either set.
enum : int { UM_EINVAL = 4, UM_ENOMEM = 5, UM_EBOUND = 8 };

// Fixed endpoints: out count, in count, then (interface endpoint index,
// jack count) for each, out endpoints first.
#define FIXED_EP(name, ...) const int name[] = {__VA_ARGS__}
// One out endpoint at interface index 0 with 16 jacks, and one in endpoint at index 1 with 8.
FIXED_EP(ux256_ep, 1, 1, 0, 16, 1, 8);
// Two out endpoints, at indexes 2 and 4, and one in endpoint at index 0, with two jacks each. The
// next two tables depend on this order and these counts.
FIXED_EP(midisport_ep, 2, 1, 2, 2, 4, 2, 0, 2);
// Cable number of each jack, outs first, in the order alloc_all_jacks visits them. The first out
// endpoint serves cables 0 and 2, the second 1 and 3, and the in endpoint 0 and 1.
const int midisport_cn[] = {0, 2, 1, 3, 0, 1};
// Pairs of out and in jack indexes, one pair for each MIDI device, with -1 for no jack. The second
// pair joins out jack 2, which is cable 1 in the table above, to in jack 1. There must be four
// pairs because assign_all_jacks makes as many devices as the larger jack count, here 4 outs
// against 2 ins.
const int midisport_md[] = {0, 0, 2, 1, 1, -1, 3, -1};

// The endpoint indexes are the same for the whole family and the jack counts vary: r_2_3 is {1, 1,
// 0, 2, 1, 3}, two out jacks on index 0 and three in jacks on index 1.
#define ROLAND_EP(name, out, in) const int name[] = {1, 1, 0, out, 1, in}
ROLAND_EP(r_1_1, 1, 1);
ROLAND_EP(r_2_2, 2, 2);
ROLAND_EP(r_2_3, 2, 3);
ROLAND_EP(r_3_3, 3, 3);
ROLAND_EP(r_4_4, 4, 4);
ROLAND_EP(r_5_5, 5, 5);
ROLAND_EP(r_6_6, 6, 6);
ROLAND_EP(r_9_9, 9, 9);

// Appends the type 0 item at which the walks over a quirk's items stop; without it they would run
// off the array.
#define ITEMS(name, ...) const struct umidi_quirk_item name[] = {__VA_ARGS__, {0, nullptr}}
ITEMS(q_ux256, {UMQ_TYPE_FIXED_EP, ux256_ep});
ITEMS(q_yamaha, {UMQ_TYPE_YAMAHA, nullptr});
ITEMS(q_1_1, {UMQ_TYPE_FIXED_EP, r_1_1});
ITEMS(q_2_2, {UMQ_TYPE_FIXED_EP, r_2_2});
ITEMS(q_2_3, {UMQ_TYPE_FIXED_EP, r_2_3});
ITEMS(q_3_3, {UMQ_TYPE_FIXED_EP, r_3_3});
ITEMS(q_4_4, {UMQ_TYPE_FIXED_EP, r_4_4});
ITEMS(q_5_5, {UMQ_TYPE_FIXED_EP, r_5_5});
ITEMS(q_6_6, {UMQ_TYPE_FIXED_EP, r_6_6});
ITEMS(q_9_9, {UMQ_TYPE_FIXED_EP, r_9_9});
ITEMS(q_midisport, {UMQ_TYPE_FIXED_EP, midisport_ep}, {UMQ_TYPE_CN_FIXED, midisport_cn},
    {UMQ_TYPE_MD_FIXED, midisport_md}, {UMQ_TYPE_MIDIMAN_GARBLE, nullptr});

// Searched from the top with the first match winning, so a row for one product must stand above
// its vendor's ANY row, as 0x1000 does under 0x0499. The table is not const because
// umidi_search_quirk fills in type_mask, which starts at 0.
struct umidi_quirk_entry umidi_quirklist[] = {
	{0x0499, 0x1000, ANY, q_ux256, 0},
	{0x0499, ANY, ANY, q_yamaha, 0},
	{0x0582, 0x0009, 2, q_1_1, 0},
	{0x0582, 0x0003, 2, q_6_6, 0},
	{0x0582, 0x0016, 2, q_4_4, 0},
	{0x0582, 0x0014, 0, q_9_9, 0},
	{0x0582, 0x0000, 2, q_3_3, 0},
	{0x0582, 0x0002, 2, q_4_4, 0},
	{0x0582, 0x0004, 2, q_2_2, 0},
	{0x0582, 0x0005, 2, q_2_2, 0},
	{0x0582, 0x0007, 2, q_5_5, 0},
	{0x0582, 0x0008, 2, q_1_1, 0},
	{0x0582, 0x000b, 2, q_5_5, 0},
	{0x0582, 0x000c, 2, q_3_3, 0},
	{0x0582, 0x0012, 0, q_1_1, 0},
	{0x0582, 0x0023, 0, q_6_6, 0},
	{0x0582, 0x0027, 0, q_2_3, 0},
	{0x0582, 0x0029, 0, q_4_4, 0},
	{0x0582, 0x002b, 3, q_2_2, 0},
	{0x0582, 0x0044, 3, q_2_2, 0},
	{0x0582, 0x007d, 2, q_2_2, 0},
	{0x0582, 0x008d, 2, q_2_2, 0},
	{0x0582, 0x006d, 0, q_1_1, 0},
	{0x0582, 0x0034, 0, q_3_3, 0},
	{0x0582, 0x009a, 0, q_3_3, 0},
	{0x0582, 0x0074, 2, q_1_1, 0},
	{0x0582, 0x00a3, 2, q_1_1, 0},
	{0x0582, 0x00c2, 2, q_1_1, 0},
	{0x0582, 0x012a, ANY, q_1_1, 0},
	{0x0763, 0x1041, ANY, q_midisport, 0},
};

// Indexed by quirk type in umidi_attach, so the order must follow the UMQ_TYPE values. Entry 0
// belongs to the list terminator and is not printed.
const char *const quirk_names[] = {
	"", "Fixed Endpoint", "Yamaha Specific", "Midiman Packet Garbling",
	"Cable Numbers per Endpoint", "Cable Numbers Global", "Cable Numbers Fixed",
	"Unit Mapping Fixed",
};

// Data bytes of an event packet by its code index number.
const uint8_t packet_length[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

const struct umidi_quirk_entry *
umidi_search_quirk(uint32_t vendor, uint32_t product, uint32_t ifaceno)
{
	for (auto &q : umidi_quirklist) {
		if ((q.vendor != ANY && q.vendor != vendor) ||
		    (q.product != ANY && q.product != product) ||
		    (q.iface != ANY && q.iface != ifaceno))
			continue;
		// The mask is built at the first match and kept in the table. Type t takes bit t - 1, as
		// type 0 is the terminator; has_quirk then tests a bit instead of walking the list.
		if (q.type_mask == 0)
			for (const struct umidi_quirk_item *i = q.items; i->type != 0; i++)
				q.type_mask |= 1u << (i->type - 1);
		return &q;
	}
	return nullptr;
}

bool
has_quirk(const struct umidi_state *sc, int type)
{
	return sc->quirk != nullptr && (sc->quirk->type_mask & (1u << (type - 1)));
}

// Null can mean an absent quirk or one that carries no data, so callers ask has_quirk first.
const int *
quirk_data(const struct umidi_state *sc, int type)
{
	if (sc->quirk == nullptr)
		return nullptr;
	for (const struct umidi_quirk_item *i = sc->quirk->items; i->type != 0; i++)
		if (i->type == type)
			return i->data;
	return nullptr;
}

int
umidi_match(device_t, cfdata_t cf, void *aux)
{
	if (cf != nullptr && !ifattr_match(cfdata_ifattr(cf), "usbifif"))
		return UMATCH_NONE;
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	if (umidi_search_quirk((uint32_t)uiaa->vendor, (uint32_t)uiaa->product,
	    (uint32_t)uiaa->ifaceno) != nullptr)
		return 4;
	// Class 1, subclass 3 is the MIDI streaming interface of the USB audio class. Quirk rows are
	// tried first, so listed devices match even when they do not declare it.
	if (uiaa->class_ == 1 && uiaa->subclass == 3)
		return 4;
	return UMATCH_NONE;
}

// Allocates one array for both directions, outs first, and points out_ep and in_ep into it. Both
// counts must be set beforehand and stay as they are, since later loops run over their sum. With
// no endpoints one spare element is allocated, so the size is never 0; endpoints_size is kept
// because kmem_free needs it.
int
alloc_ep_array(struct umidi_state *sc)
{
	const int n = sc->out_num_endpoints + sc->in_num_endpoints;
	sc->endpoints_size = (size_t)(n > 0 ? n : 1) * sizeof(struct umidi_ep);
	sc->endpoints = (struct umidi_ep *)kmem_zalloc(sc->endpoints_size, KM_SLEEP);
	sc->out_ep = sc->out_num_endpoints > 0 ? sc->endpoints : nullptr;
	sc->in_ep = sc->in_num_endpoints > 0 ? sc->endpoints + sc->out_num_endpoints : nullptr;
	return 0;
}

// Takes the endpoints from the quirk's table and checks each named index against the interface. On
// an error the array stays allocated until umidi_detach frees it.
int
alloc_all_endpoints_fixed_ep(struct umidi_state *sc)
{
	const int *d = quirk_data(sc, UMQ_TYPE_FIXED_EP);
	sc->out_num_endpoints = d[0];
	sc->in_num_endpoints = d[1];
	sc->out_num_jacks = sc->in_num_jacks = 0;
	alloc_ep_array(sc);
	const int *e = d + 2;
	for (int i = 0; i < d[0] + d[1]; i++, e += 2) {
		const bool out = i < d[0];
		struct usb_endpoint_descriptor *ed = usbd_interface2endpoint_descriptor(sc->iface,
		    (uint8_t)e[0]);
		if (ed == nullptr) {
			aprint_error_dev(sc->dev, out ? "cannot get endpoint descriptor(out:%d)\n" :
			    "cannot get endpoint descriptor(in:%d)\n", e[0]);
			return UM_EINVAL;
		}
		// An out endpoint must be bulk. For an in endpoint the test is on bit 1 of the transfer
		// type, which is set in both bulk (2) and interrupt (3), so either passes.
		const bool ok = out ? (UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK &&
		    UE_GET_DIR(ed->bEndpointAddress) == 0) :
		    ((ed->bmAttributes & 2) != 0 && UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN);
		if (!ok) {
			aprint_error_dev(sc->dev, out ? "illegal endpoint(out:%d)\n" :
			    "illegal endpoint(in:%d)\n", e[0]);
			return UM_EINVAL;
		}
		struct umidi_ep *ep = &sc->endpoints[i];
		ep->addr = ed->bEndpointAddress;
		ep->num_jacks = e[1] > UMIDI_MAX_EPJACKS ? (int)UMIDI_MAX_EPJACKS : e[1];
		if (out)
			sc->out_num_jacks += ep->num_jacks;
		else
			sc->in_num_jacks += ep->num_jacks;
	}
	return 0;
}

// The class-specific descriptors of this interface: from after its
// descriptor to the next interface descriptor or the configuration's end.
void
iface_span(struct umidi_state *sc, const uint8_t **start, const uint8_t **end)
{
	const struct usb_config_descriptor *cd = usbd_get_config_descriptor(sc->udev);
	const uint8_t *base = (const uint8_t *)cd;
	const uint8_t *id = (const uint8_t *)usbd_get_interface_descriptor(sc->iface);
	*start = id + id[0];
	*end = base + UGETW(cd->wTotalLength);
}

// Counts the jacks from the class-specific descriptors and puts all jacks of a direction on a
// single bulk endpoint. A direction is set up only if it has both a jack and an endpoint.
int
alloc_all_endpoints_yamaha(struct umidi_state *sc)
{
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->iface);
	uint8_t out_addr = 0, in_addr = 0;
	// Runs from the highest index down and keeps the first address found, so of several bulk
	// endpoints in a direction the last listed is used. Address 0 can stand for none because
	// endpoint 0 is the control pipe and is not listed in an interface.
	for (int i = id->bNumEndpoints - 1; i >= 0; i--) {
		struct usb_endpoint_descriptor *ed = usbd_interface2endpoint_descriptor(sc->iface,
		    (uint8_t)i);
		if (ed == nullptr || UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN) {
			if (in_addr == 0)
				in_addr = ed->bEndpointAddress;
		} else if (out_addr == 0) {
			out_addr = ed->bEndpointAddress;
		}
	}
	const uint8_t *p, *end;
	iface_span(sc, &p, &end);
	// Seven bytes are needed to read the header's 16-bit total length at offset 5, which bounds
	// the jack walk below.
	if (end - p < 7 || p[1] != UDESC_CS_INTERFACE || p[2] != UDESCSUB_MS_HEADER)
		return UM_EINVAL;
	const uint8_t *stop = p + UGETW(p + 5);
	if (stop > end)
		stop = end;
	int outs = 0, ins = 0;
	// A zero length would never advance p, so it ends the walk. Requiring more than four bytes
	// keeps the type and subtype readable.
	while (p < stop && stop - p > 4 && p[0] != 0) {
		if (p[1] == UDESC_CS_INTERFACE) {
			if (p[2] == UDESCSUB_MS_OUT_JACK)
				outs++;
			else if (p[2] == UDESCSUB_MS_IN_JACK)
				ins++;
		}
		p += p[0];
	}
	if (outs > UMIDI_MAX_EPJACKS)
		outs = UMIDI_MAX_EPJACKS;
	if (ins > UMIDI_MAX_EPJACKS)
		ins = UMIDI_MAX_EPJACKS;
	const bool has_out = outs > 0 && out_addr != 0, has_in = ins > 0 && in_addr != 0;
	sc->out_num_endpoints = has_out ? 1 : 0;
	sc->in_num_endpoints = has_in ? 1 : 0;
	alloc_ep_array(sc);
	sc->out_num_jacks = has_out ? outs : 0;
	sc->in_num_jacks = has_in ? ins : 0;
	if (has_out) {
		sc->out_ep->addr = out_addr;
		sc->out_ep->num_jacks = outs;
	}
	if (has_in) {
		sc->in_ep->addr = in_addr;
		sc->in_ep->num_jacks = ins;
	}
	return 0;
}

// Reads the endpoints from the descriptors. A bulk endpoint counts only if a class-specific
// endpoint descriptor comes right after it, whose byte 3 gives the number of jacks. The finds are
// collected in tmp because the sizes of the out and in parts are known only after the walk.
int
alloc_all_endpoints_genuine(struct umidi_state *sc)
{
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->iface);
	const int max = id->bNumEndpoints;
	struct umidi_ep *tmp = (struct umidi_ep *)kmem_zalloc(
	    (size_t)(max > 0 ? max : 1) * sizeof(*tmp), KM_SLEEP);
	int n = 0, outs = 0, ins = 0;
	sc->out_num_jacks = sc->in_num_jacks = 0;
	const uint8_t *p, *end;
	iface_span(sc, &p, &end);
	// Only this interface's descriptors: an endpoint of another one could
	// not be opened here.
	const uint8_t *cand = nullptr;
	while (end - p >= 2 && p[0] != 0 && p[0] <= end - p && p[1] != UDESC_INTERFACE) {
		if (p[1] == UDESC_ENDPOINT && end - p > 6 &&
		    UE_GET_XFERTYPE(p[3]) == UE_BULK) {
			cand = p;
		} else if (p[1] == UDESC_CS_ENDPOINT && end - p > 3 && cand != nullptr) {
			// tmp has room for bNumEndpoints entries; pairs beyond that are ignored.
			if (n < max) {
				struct umidi_ep *ep = &tmp[n++];
				ep->addr = cand[2];
				// One cable slot a jack: jacks past 16 are not served.
				ep->num_jacks = p[3] > UMIDI_MAX_EPJACKS ? (int)UMIDI_MAX_EPJACKS : p[3];
				if (UE_GET_DIR(ep->addr) == UE_DIR_IN) {
					ins++;
					sc->in_num_jacks += ep->num_jacks;
				} else {
					outs++;
					sc->out_num_jacks += ep->num_jacks;
				}
			}
			cand = nullptr;
		} else {
			// Anything else in between drops the candidate, so a class-specific descriptor is not
			// credited to an earlier endpoint.
			cand = nullptr;
		}
		p += p[0];
	}
	sc->out_num_endpoints = outs;
	sc->in_num_endpoints = ins;
	alloc_ep_array(sc);
	int k = 0;
	// Puts outs before ins, as alloc_ep_array divides the array, and orders each direction by
	// endpoint number, so jack numbers do not depend on descriptor order. Addresses found as 0x82,
	// 0x02, 0x01 end up as 0x01, 0x02, 0x82.
	for (int dir = 0; dir < 2; dir++) {
		const int want = dir == 0 ? 0 : UE_DIR_IN;
		for (int num = 0; num < 16; num++)
			for (int i = 0; i < n; i++)
				if (UE_GET_DIR(tmp[i].addr) == want && UE_GET_ADDR(tmp[i].addr) == num)
					sc->endpoints[k++] = tmp[i];
	}
	kmem_free(tmp, (size_t)(max > 0 ? max : 1) * sizeof(*tmp));
	return 0;
}

void out_intr(struct usb_xfer *, void *, usb_status);
void in_intr(struct usb_xfer *, void *, usb_status);
void out_solicit(void *);

// Also takes a half-built array: fields not reached yet are still zero from the allocation and are
// skipped. The pipe is aborted before the transfer is freed, since a running transfer still uses
// it. endpoints becomes null, so the call from umidi_detach after a failed attach does nothing
// more.
void
free_all_endpoints(struct umidi_state *sc)
{
	if (sc->endpoints == nullptr)
		return;
	for (int i = 0; i < sc->out_num_endpoints + sc->in_num_endpoints; i++) {
		struct umidi_ep *ep = &sc->endpoints[i];
		if (ep->pipe != nullptr) {
			usbd_abort_pipe(ep->pipe);
			usbd_close_pipe(ep->pipe);
		}
		if (ep->xfer != nullptr)
			usbd_free_xfer(ep->xfer);
		if (ep->solicit_cookie != nullptr)
			softint_disestablish(ep->solicit_cookie);
	}
	kmem_free(sc->endpoints, sc->endpoints_size);
	sc->endpoints = nullptr;
}

// Lays out the endpoints in one of three ways, then gives each its transfer, buffer, pipe and soft
// interrupt. A failure in this second stage frees the whole array before returning.
int
alloc_all_endpoints(struct umidi_state *sc)
{
	int err;
	if (has_quirk(sc, UMQ_TYPE_FIXED_EP))
		err = alloc_all_endpoints_fixed_ep(sc);
	else if (has_quirk(sc, UMQ_TYPE_YAMAHA))
		err = alloc_all_endpoints_yamaha(sc);
	else
		err = alloc_all_endpoints_genuine(sc);
	if (err != 0)
		return err;
	for (int i = 0; i < sc->out_num_endpoints + sc->in_num_endpoints; i++) {
		struct umidi_ep *ep = &sc->endpoints[i];
		ep->sc = sc;
		struct usb_endpoint_descriptor *ed = nullptr;
		const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->iface);
		for (int j = 0; j < id->bNumEndpoints && ed == nullptr; j++) {
			struct usb_endpoint_descriptor *e = usbd_interface2endpoint_descriptor(sc->iface,
			    (uint8_t)j);
			if (e != nullptr && e->bEndpointAddress == ep->addr)
				ed = e;
		}
		if (ed == nullptr) {
			free_all_endpoints(sc);
			return UM_EINVAL;
		}
		// Rounded down to whole 4-byte packets, so a 64-byte endpoint has 16 slots. A size of 0 is
		// refused below, as it could not hold a single packet.
		ep->buffer_size = UGETW(ed->wMaxPacketSize) & ~3u;
		ep->xfer = usbd_alloc_xfer(sc->udev);
		if (ep->xfer == nullptr) {
			free_all_endpoints(sc);
			return UM_ENOMEM;
		}
		ep->buffer = (uint8_t *)usbd_alloc_buffer(ep->xfer, ep->buffer_size);
		if (ep->buffer == nullptr || ep->buffer_size == 0) {
			free_all_endpoints(sc);
			return UM_ENOMEM;
		}
		ep->next_slot = ep->buffer;
		const usb_status e = usbd_open_pipe(sc->iface, ep->addr, 0, &ep->pipe);
		if (e != NORMAL_COMPLETION) {
			// Cleared so that free_all_endpoints does not close a pipe that never opened.
			ep->pipe = nullptr;
			free_all_endpoints(sc);
			return e;
		}
		ep->solicit_cookie = softint_establish(SOFTINT_CLOCK, out_solicit, ep);
	}
	return 0;
}

// Builds the jack array in endpoint order, outs first, and enters each jack in its endpoint's
// table under its cable number, where in_intr and out_solicit_locked look it up. For two out
// endpoints of two jacks the numbers run 0 1 2 3 by default, 0 1 0 1 with UMQ_TYPE_CN_SEQ_PER_EP,
// or come from a UMQ_TYPE_CN_FIXED table.
int
alloc_all_jacks(struct umidi_state *sc)
{
	sc->cable_numbers_global = !has_quirk(sc, UMQ_TYPE_CN_SEQ_PER_EP);
	const int n = sc->out_num_jacks + sc->in_num_jacks;
	sc->jacks = (struct umidi_jack *)kmem_zalloc((size_t)(n > 0 ? n : 1) * sizeof(*sc->jacks),
	    KM_SLEEP);
	sc->out_jacks = sc->out_num_jacks > 0 ? sc->jacks : nullptr;
	sc->in_jacks = sc->in_num_jacks > 0 ? sc->jacks + sc->out_num_jacks : nullptr;
	for (int i = 0; i < sc->out_num_jacks; i++)
		sc->jacks[i].cable_number = sc->cable_numbers_global ? i : 0;
	for (int i = 0; i < sc->in_num_jacks; i++)
		sc->jacks[sc->out_num_jacks + i].cable_number = sc->cable_numbers_global ? i : 0;
	const int *fixed = has_quirk(sc, UMQ_TYPE_CN_FIXED) ? quirk_data(sc, UMQ_TYPE_CN_FIXED) :
	    nullptr;
	int j = 0;
	for (int i = 0; i < sc->out_num_endpoints + sc->in_num_endpoints; i++) {
		struct umidi_ep *ep = &sc->endpoints[i];
		for (int k = 0; k < ep->num_jacks && j < n; k++, j++) {
			struct umidi_jack *jack = &sc->jacks[j];
			jack->endpoint = ep;
			if (fixed != nullptr)
				jack->cable_number = fixed[j];
			else if (!sc->cable_numbers_global)
				jack->cable_number = k;
			if (jack->cable_number >= 0 && jack->cable_number < UMIDI_MAX_EPJACKS)
				ep->jacks[jack->cable_number] = jack;
		}
	}
	aprint_normal_dev(sc->dev, "out=%d, in=%d\n", sc->out_num_jacks, sc->in_num_jacks);
	return 0;
}

void
free_all_jacks(struct umidi_state *sc)
{
	if (sc->jacks == nullptr)
		return;
	// The size is worked out again from the jack counts, which must not have changed since
	// alloc_all_jacks.
	const int n = sc->out_num_jacks + sc->in_num_jacks;
	kmem_free(sc->jacks, (size_t)(n > 0 ? n : 1) * sizeof(*sc->jacks));
	sc->jacks = nullptr;
}

// Releases the jacks and forgets them. With both pointers null, out_ok fails for this device and
// umidi_close has no jack left to close.
void
unbind_jacks(struct umidi_mididev *md)
{
	if (md->out_jack != nullptr)
		md->out_jack->binded = false;
	if (md->in_jack != nullptr)
		md->in_jack->binded = false;
	md->out_jack = md->in_jack = nullptr;
}

// Makes as many MIDI devices as the larger jack count and pairs jacks of equal index, unless a
// UMQ_TYPE_MD_FIXED map says otherwise. With 2 outs and 3 ins, the third device gets an in jack
// and no out jack.
int
assign_all_jacks(struct umidi_state *sc)
{
	sc->num_mididevs = sc->out_num_jacks > sc->in_num_jacks ? sc->out_num_jacks :
	    sc->in_num_jacks;
	sc->mididevs = (struct umidi_mididev *)kmem_zalloc(
	    (size_t)(sc->num_mididevs > 0 ? sc->num_mididevs : 1) * sizeof(*sc->mididevs), KM_SLEEP);
	const int *map = has_quirk(sc, UMQ_TYPE_MD_FIXED) ? quirk_data(sc, UMQ_TYPE_MD_FIXED) :
	    nullptr;
	for (int i = 0; i < sc->num_mididevs; i++) {
		struct umidi_mididev *md = &sc->mididevs[i];
		const int o = map != nullptr ? map[2 * i] : i, in = map != nullptr ? map[2 * i + 1] : i;
		struct umidi_jack *oj = o >= 0 && o < sc->out_num_jacks ? &sc->out_jacks[o] : nullptr;
		struct umidi_jack *ij = in >= 0 && in < sc->in_num_jacks ? &sc->in_jacks[in] : nullptr;
		// A jack belongs to one device at most, so a map that names it twice fails here. md->sc is
		// then still null in the whole array, which umidi_detach takes as its sign to stop.
		if ((oj != nullptr && oj->binded) || (ij != nullptr && ij->binded))
			return UM_EBOUND;
		if (oj != nullptr)
			oj->binded = true;
		if (ij != nullptr)
			ij->binded = true;
		md->out_jack = oj;
		md->in_jack = ij;
	}
	return 0;
}

// Builds the name that umidi_getinfo reports, such as "<0 >0 on umidi0" for in cable 0 and out
// cable 0. When cable numbers restart at each of several endpoints the number alone is ambiguous,
// so the endpoint address is added.
void
describe(struct umidi_state *sc, struct umidi_mididev *md)
{
	char in[16] = "", out[16] = "";
	if (md->in_jack != nullptr) {
		if (sc->in_num_endpoints > 1 && !sc->cable_numbers_global)
			snprintf(in, sizeof(in), "<%d(%x) ", md->in_jack->cable_number,
			    md->in_jack->endpoint->addr);
		else
			snprintf(in, sizeof(in), "<%d ", md->in_jack->cable_number);
	}
	if (md->out_jack != nullptr) {
		if (sc->out_num_endpoints > 1 && !sc->cable_numbers_global)
			snprintf(out, sizeof(out), ">%d(%x) ", md->out_jack->cable_number,
			    md->out_jack->endpoint->addr);
		else
			snprintf(out, sizeof(out), ">%d ", md->out_jack->cable_number);
	}
	char text[64];
	const int n = snprintf(text, sizeof(text), "%s%son %s", in, out, device_xname(sc->dev));
	// snprintf returns the length before truncation, so it is capped at 63 and then one is added
	// for the terminator. The example name above has 15 characters and gives 16. label_len must
	// stay the allocated size for kmem_free.
	md->label_len = (size_t)(n < (int)sizeof(text) ? n : (int)sizeof(text) - 1) + 1;
	md->label = (char *)kmem_alloc(md->label_len, KM_SLEEP);
	memcpy(md->label, text, md->label_len - 1);
	md->label[md->label_len - 1] = '\0';
}

void
umidi_attach(device_t, device_t self, void *aux)
{
	struct umidi_state *sc = (struct umidi_state *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	sc->dev = self;
	sc->udev = uiaa->device;
	sc->iface = uiaa->interface;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	sc->quirk = umidi_search_quirk((uint32_t)uiaa->vendor, (uint32_t)uiaa->product,
	    (uint32_t)uiaa->ifaceno);
	aprint_normal_dev(self, "%s", "");
	if (sc->quirk == nullptr) {
		aprint_normal("%s%s", "(genuine USB-MIDI)", "\n");
	} else {
		aprint_normal("%s", "(");
		for (const struct umidi_quirk_item *i = sc->quirk->items; i->type != 0; i++)
			aprint_normal("%s%s", quirk_names[i->type], i[1].type != 0 ? ", " : "");
		aprint_normal("%s", ")\n");
	}
	// Lock and condition variable come before the first step that can fail, because umidi_detach
	// destroys both whether or not the attach succeeded.
	mutex_init(&sc->lock, MUTEX_DEFAULT, IPL_VM);
	cv_init(&sc->cv, "umidopcl");

	int err = alloc_all_endpoints(sc);
	if (err != 0) {
		aprint_error_dev(self, "alloc_all_endpoints failed. (err=%d)\n", err);
		goto fail;
	}
	err = alloc_all_jacks(sc);
	if (err != 0) {
		aprint_error_dev(self, "alloc_all_jacks failed. (err=%d)\n", err);
		goto fail;
	}
	err = assign_all_jacks(sc);
	if (err != 0) {
		aprint_error_dev(self, "assign_all_jacks_automatically failed. (err=%d)\n", err);
		goto fail;
	}
	for (int i = 0; i < sc->num_mididevs; i++) {
		struct umidi_mididev *md = &sc->mididevs[i];
		// Set before midi_attach_mi hands md out as the device's handle, since umidi_open and the
		// other entry points reach the lock and the dying flag through it.
		md->sc = sc;
		describe(sc, md);
		md->mdev = midi_attach_mi(&umidi_hw_if, md, self);
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->udev, self);
	return;
fail:
	aprint_error_dev(self, "disabled.\n");
	// What was allocated so far stays until umidi_detach; the flag makes opens and transfer
	// callbacks give up meanwhile.
	sc->dying = true;
}

// Free 4-byte slots from the write position to the buffer's end.
int
free_slots(const struct umidi_ep *ep)
{
	return (int)(ep->buffer + ep->buffer_size - ep->next_slot) / 4;
}

// Gives waiting jacks their turn to send, then starts a transfer if none is running. this_schedule
// holds the jacks still to be asked in this round and next_schedule those that have sent since, so
// a busy jack cannot overtake the ones waiting. The jacks' callbacks run with the lock held.
void
out_solicit_locked(struct umidi_ep *ep)
{
	KASSERT(mutex_owned(&ep->sc->lock));
	for (;;) {
		// An open jack that is not scheduled may send unasked, so a slot is kept for it. With 3
		// jacks open, 2 scheduled and 2 slots free, 1 >= 2 fails and a jack is asked. If it sends
		// one packet it is scheduled again with 1 slot left, and 1 >= 1 ends the loop.
		if (ep->num_open - ep->num_scheduled >= free_slots(ep))
			break;
		if (ep->this_schedule == 0) {
			if (ep->next_schedule == 0)
				break;
			ep->this_schedule = ep->next_schedule;
			ep->next_schedule = 0;
		}
		const int cn = __builtin_ctz(ep->this_schedule);
		// The jack leaves the schedule before its callback runs, because the callback may come
		// back through out_jack_output and put it on next_schedule.
		ep->this_schedule &= (uint16_t)~(1u << cn);
		ep->num_scheduled--;
		struct umidi_jack *j = ep->jacks[cn];
		if (j != nullptr && j->u.out != nullptr)
			j->u.out(j->arg);
	}
	const uint32_t filled = (uint32_t)(ep->next_slot - ep->buffer) & ~3u;
	if (!ep->armed && filled > 0) {
		// Partly filled packets are about to be sent, so the jacks forget them; otherwise later
		// bytes would be written into a buffer part already in transfer.
		if (has_quirk(ep->sc, UMQ_TYPE_MIDIMAN_GARBLE))
			for (int i = 0; i < UMIDI_MAX_EPJACKS; i++)
				if (ep->jacks[i] != nullptr)
					ep->jacks[i]->packet = nullptr;
		// Sends all packets up to next_slot in one transfer. More may be added behind them while
		// it runs, and out_intr moves those to the front afterwards.
		usbd_setup_xfer(ep->xfer, ep->pipe, ep, ep->buffer, filled, XFER_NO_COPY,
		    USBD_NO_TIMEOUT, out_intr);
		// If the transfer does not start, armed stays false, and the next message schedules the
		// soft interrupt to try again.
		ep->armed = usbd_transfer(ep->xfer) == IN_PROGRESS;
	}
	ep->soliciting = false;
}

void
out_solicit(void *arg)
{
	struct umidi_ep *ep = (struct umidi_ep *)arg;
	mutex_enter(&ep->sc->lock);
	out_solicit_locked(ep);
	mutex_exit(&ep->sc->lock);
}

// Removes the sent packets from the buffer, wakes opens and closes waiting on the endpoint, and
// asks for more output at once. If 8 bytes went out and one packet was added meanwhile, filled is
// 12: the last 4 bytes move to the front and next_slot ends at buffer + 4.
void
out_intr(struct usb_xfer *xfer, void *priv, usb_status)
{
	struct umidi_ep *ep = (struct umidi_ep *)priv;
	struct umidi_state *sc = ep->sc;
	if (sc->dying)
		return;
	uint32_t count = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	count &= ~3u;
	mutex_enter(&sc->lock);
	const uint32_t filled = (uint32_t)(ep->next_slot - ep->buffer);
	if (count > filled)
		count = filled;
	memmove(ep->buffer, ep->buffer + count, filled - count);
	ep->next_slot -= count;
	cv_broadcast(&sc->cv);
	ep->armed = false;
	// If soliciting is already set, a soft interrupt is on its way and will do this work.
	if (!ep->soliciting) {
		ep->soliciting = true;
		out_solicit_locked(ep);
	}
	mutex_exit(&sc->lock);
}

// Reads into the endpoint's single buffer, so in_intr calls it only after handing on all packets
// of the previous transfer.
usb_status
start_input_transfer(struct umidi_ep *ep)
{
	usbd_setup_xfer(ep->xfer, ep->pipe, ep, ep->buffer, ep->buffer_size,
	    XFER_NO_COPY | XFER_SHORT_OK, USBD_NO_TIMEOUT, in_intr);
	return usbd_transfer(ep->xfer);
}

// Splits a finished transfer into 4-byte packets, passes their data bytes to the jacks' callbacks
// under the lock, and starts the next read. With no jack open it returns without a restart;
// umidi_open starts reading again for the first jack.
void
in_intr(struct usb_xfer *xfer, void *priv, usb_status)
{
	struct umidi_ep *ep = (struct umidi_ep *)priv;
	struct umidi_state *sc = ep->sc;
	if (sc->dying || ep->num_open == 0)
		return;
	uint32_t count = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	const bool garble = has_quirk(sc, UMQ_TYPE_MIDIMAN_GARBLE);
	mutex_enter(&sc->lock);
	for (uint32_t off = 0; off + 4 <= count; off += 4) {
		const uint8_t *p = ep->buffer + off;
		int cn, len;
		const uint8_t *data;
		// The garbled layout puts the data first and the cable and byte count in the last byte: 90
		// 3c 40 13 is three bytes for cable 1. The standard layout leads with the cable and code
		// index, so 19 90 3c 40 carries the same message.
		if (garble) {
			cn = p[3] >> 4;
			len = p[3] & 0xf;
			// The count is a nibble and can read up to 15, but a packet has three data bytes.
			if (len > 3)
				len = 3;
			data = p;
		} else {
			cn = p[0] >> 4;
			len = packet_length[p[0] & 0xf];
			data = p + 1;
		}
		struct umidi_jack *j = ep->jacks[cn];
		if (j == nullptr) {
			// A cable the device never declared: this endpoint's
			// input stops until it is opened again.
			mutex_exit(&sc->lock);
			return;
		}
		// Bytes for a closed jack are dropped, while other jacks on the same endpoint still get
		// theirs.
		if (!j->binded || !j->opened)
			continue;
		for (int i = 0; i < len; i++)
			if (j->u.in != nullptr)
				j->u.in(j->arg, data[i]);
	}
	(void)start_input_transfer(ep);
	mutex_exit(&sc->lock);
}

// Places one message of a jack in the endpoint's buffer and schedules the jack for another turn.
// It changes next_slot and the schedules without taking sc->lock, so the caller must hold it.
int
out_jack_output(struct umidi_jack *j, const u_char *src, int len, int cin)
{
	struct umidi_ep *ep = j->endpoint;
	struct umidi_state *sc = ep->sc;
	if (sc->dying)
		return EIO;
	if (!j->opened)
		return ENODEV;
	// The pacing leaves every open jack a slot; one that sends without
	// waiting for its turn finds none rather than running off the buffer.
	if (free_slots(ep) == 0)
		return EIO;
	uint8_t *slot = ep->next_slot;
	ep->next_slot += 4;
	memset(slot, 0, 4);
	if (has_quirk(sc, UMQ_TYPE_MIDIMAN_GARBLE)) {
		// Fills up the jack's unfinished packet before using the new slot. If that packet holds 1
		// byte and the message has 3, two bytes complete it and the third starts the new slot with
		// count 1, which then becomes the unfinished packet.
		if (j->packet != nullptr) {
			int have = j->packet[3] & 0xf;
			while (have < 3 && len > 0) {
				j->packet[have++] = *src++;
				len--;
			}
			j->packet[3] = (uint8_t)(j->cable_number << 4 | have);
			if (have == 3)
				j->packet = nullptr;
		}
		if (len > 0) {
			int n = 0;
			while (n < 3 && len > 0) {
				slot[n++] = *src++;
				len--;
			}
			slot[3] = (uint8_t)(j->cable_number << 4 | n);
			j->packet = n < 3 ? slot : nullptr;
		} else {
			// The earlier packet took the whole message, so the reserved slot is given back.
			ep->next_slot -= 4;
		}
	} else {
		// The cable goes in the high nibble and the code index in the low one: cable 1 with code 9
		// gives 0x19. Data bytes not supplied stay 0 from the memset.
		slot[0] = (uint8_t)((cin & 0xf) | j->cable_number << 4);
		for (int i = 0; i < len && i < 3; i++)
			slot[1 + i] = src[i];
	}
	ep->next_schedule |= (uint16_t)(1u << j->cable_number);
	ep->num_scheduled++;
	// When a transfer is running, its completion sends this packet; when soliciting is set, the
	// pass under way or pending does. Otherwise the soft interrupt has to start things.
	if (!ep->armed && !ep->soliciting) {
		ep->soliciting = true;
		softint_schedule(ep->solicit_cookie);
	}
	return 0;
}

struct umidi_mididev *
md_of(void *v)
{
	return (struct umidi_mididev *)v;
}

// Refusing output once closing is set matters to umidi_close: a jack asked for data during the
// wait cannot send and so does not get back on the schedule.
int
out_ok(struct umidi_mididev *md)
{
	return md->out_jack != nullptr && md->opened && !md->closing;
}

int
umidi_rtmsg(void *v, int d)
{
	struct umidi_mididev *md = md_of(v);
	if (!out_ok(md))
		return EIO;
	u_char b = (u_char)d;
	return out_jack_output(md->out_jack, &b, 1, 0xf);
}

int
umidi_channelmsg(void *v, int status, int, u_char *msg, int len)
{
	struct umidi_mididev *md = md_of(v);
	if (!out_ok(md))
		return EIO;
	// The high nibble of a channel status is itself the code index, so 0x90 gives 9.
	return out_jack_output(md->out_jack, msg, len, (status >> 4) & 0xf);
}

int
umidi_commonmsg(void *v, int, u_char *msg, int len)
{
	struct umidi_mididev *md = md_of(v);
	if (!out_ok(md))
		return EIO;
	int cin;
	switch (len) {
	// A lone byte shares code 5 with a system exclusive message that ends in one byte.
	case 1: cin = 5; break;
	case 2: cin = 2; break;
	case 3: cin = 3; break;
	default: return EIO;
	}
	return out_jack_output(md->out_jack, msg, len, cin);
}

int
umidi_sysex(void *v, u_char *msg, int len)
{
	struct umidi_mididev *md = md_of(v);
	if (!out_ok(md))
		return EIO;
	int cin;
	switch (len) {
	case 1: cin = 5; break;
	case 2: cin = 6; break;
	// Three bytes continue the message unless the last is 0xf7, which ends it. Shorter pieces are
	// sent as endings, so a caller must pass full threes up to the last piece: f0 7e 7f goes out
	// with code 4, a final 01 f7 with 6.
	case 3: cin = msg[2] == 0xf7 ? 7 : 4; break;
	default: return EIO;
	}
	return out_jack_output(md->out_jack, msg, len, cin);
}

// Lets the jack's pending turn come round before closing it. Each wait lasts hz / 100 ticks, at
// least one; a wait that times out or is interrupted ends the attempt. It takes the lock itself,
// so the caller must not hold it.
void
close_out_jack(struct umidi_jack *j)
{
	struct umidi_ep *ep = j->endpoint;
	struct umidi_state *sc = ep->sc;
	mutex_enter(&sc->lock);
	const uint16_t bit = (uint16_t)(1u << j->cable_number);
	while ((ep->this_schedule | ep->next_schedule) & bit) {
		if (cv_timedwait_sig(&sc->cv, &sc->lock, hz / 100 > 0 ? hz / 100 : 1) != 0)
			break;
	}
	j->opened = false;
	ep->num_open--;
	// The wait was given up with the jack still scheduled, so its count is taken back together
	// with its bits.
	if ((ep->this_schedule | ep->next_schedule) & bit)
		ep->num_scheduled--;
	ep->this_schedule &= (uint16_t)~bit;
	ep->next_schedule &= (uint16_t)~bit;
	mutex_exit(&sc->lock);
}

void
close_in_jack(struct umidi_jack *j)
{
	struct umidi_ep *ep = j->endpoint;
	j->opened = false;
	// The count drops before the abort, so an in_intr run by the abort finds no open jack and does
	// not start another read.
	if (--ep->num_open == 0)
		usbd_abort_pipe(ep->pipe);
}

// Opens the jacks that flags ask for, 0x2 for out and 0x1 for in; a direction the device has no
// jack for is passed over. The caller must hold sc->lock, which the wait below releases while
// sleeping.
int
umidi_open(void *v, int flags, void (*iintr)(void *, int), void (*ointr)(void *), void *arg)
{
	struct umidi_mididev *md = md_of(v);
	struct umidi_state *sc = md->sc;
	if (sc == nullptr)
		return ENXIO;
	if (md->opened)
		return EBUSY;
	if (sc->dying)
		return EIO;
	md->opened = true;
	md->closing = false;
	md->flags = flags;
	if ((flags & 0x2) && md->out_jack != nullptr) {
		struct umidi_jack *j = md->out_jack;
		struct umidi_ep *ep = j->endpoint;
		if (j->opened) {
			md->opened = false;
			return EBUSY;
		}
		j->arg = arg;
		j->u.out = ointr;
		j->packet = nullptr;
		j->opened = true;
		ep->num_open++;
		// Another open jack means another slot to keep free, so the open waits for out_intr to
		// make room. If the wait times out or is interrupted, the jack's opening is undone.
		while (free_slots(ep) < ep->num_open - ep->num_scheduled) {
			if (cv_timedwait_sig(&sc->cv, &sc->lock, hz / 100 > 0 ? hz / 100 : 1) != 0) {
				j->opened = false;
				ep->num_open--;
				md->opened = false;
				return EIO;
			}
		}
	}
	if ((flags & 0x1) && md->in_jack != nullptr) {
		struct umidi_jack *j = md->in_jack;
		struct umidi_ep *ep = j->endpoint;
		if (j->opened) {
			md->opened = false;
			return EBUSY;
		}
		j->arg = arg;
		j->u.in = iintr;
		j->opened = true;
		// The first open jack starts reading on the endpoint; later ones share the transfer
		// already running.
		if (ep->num_open++ == 0 && UE_GET_DIR(ep->addr) == UE_DIR_IN) {
			const usb_status e = start_input_transfer(ep);
			if (e != NORMAL_COMPLETION && e != IN_PROGRESS) {
				ep->num_open--;
				j->opened = false;
				md->opened = false;
				return e == IN_USE ? EBUSY : EIO;
			}
		}
	}
	return 0;
}

// Entered and left with sc->lock held but drops it in between, because close_out_jack takes it and
// in_intr may want it while the pipe is aborted. opened is cleared last, so umidi_open answers
// EBUSY until both jacks are closed.
void
umidi_close(void *v)
{
	struct umidi_mididev *md = md_of(v);
	struct umidi_state *sc = md->sc;
	md->closing = true;
	mutex_exit(&sc->lock);
	if ((md->flags & 0x2) && md->out_jack != nullptr && md->out_jack->opened)
		close_out_jack(md->out_jack);
	if ((md->flags & 0x1) && md->in_jack != nullptr && md->in_jack->opened)
		close_in_jack(md->in_jack);
	mutex_enter(&sc->lock);
	md->opened = false;
}

void
umidi_getinfo(void *v, struct midi_info *mi)
{
	struct umidi_mididev *md = md_of(v);
	mi->name = md->label != nullptr ? md->label : "";
	mi->props = MIDI_PROP_OUT_INTR;
	if (md->in_jack != nullptr)
		mi->props |= MIDI_PROP_CAN_INPUT;
	// Which extension table is registered depends on the device's packet layout.
	midi_register_hw_if_ext(has_quirk(md->sc, UMQ_TYPE_MIDIMAN_GARBLE) ? &umidi_hw_if_mm :
	    &umidi_hw_if_ext);
}

// Gives the MIDI layer the driver's own lock, so its calls and the transfer callbacks exclude each
// other.
void
umidi_get_locks(void *v, struct kmutex **intr, struct kmutex **thread)
{
	struct umidi_mididev *md = md_of(v);
	*intr = &md->sc->lock;
	*thread = nullptr;
}

int
umidi_activate(device_t self, devact_t act)
{
	struct umidi_state *sc = (struct umidi_state *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	mutex_enter(&sc->lock);
	sc->dying = true;
	// With the jacks unbound, out_ok refuses further output and in_intr skips the packets.
	for (int i = 0; i < sc->num_mididevs; i++)
		unbind_jacks(&sc->mididevs[i]);
	mutex_exit(&sc->lock);
	return 0;
}

// Forgets a child that has gone, so that umidi_detach does not detach it a second time.
void
umidi_childdet(device_t self, device_t child)
{
	struct umidi_state *sc = (struct umidi_state *)device_private(self);
	for (int i = 0; i < sc->num_mididevs; i++)
		if (sc->mididevs[i].mdev == child)
			sc->mididevs[i].mdev = nullptr;
}

// dying is set first so that transfer callbacks return early. The MIDI children go before the
// jacks and endpoints they use, and the lock goes last because the endpoints' callbacks and soft
// interrupts take it.
int
umidi_detach(device_t self, int flags)
{
	struct umidi_state *sc = (struct umidi_state *)device_private(self);
	sc->dying = true;
	for (int i = 0; i < sc->num_mididevs; i++) {
		struct umidi_mididev *md = &sc->mididevs[i];
		// A null sc means the attach failed before setting up this device, and so also the ones
		// after it.
		if (md->sc == nullptr)
			break;
		if (md->opened) {
			// umidi_close expects the lock held on entry and holds it again on return.
			mutex_enter(&sc->lock);
			umidi_close(md);
			mutex_exit(&sc->lock);
		}
		unbind_jacks(md);
		if (md->mdev != nullptr)
			config_detach(md->mdev, flags);
		if (md->label != nullptr)
			kmem_free(md->label, md->label_len);
		md->label = nullptr;
	}
	if (sc->mididevs != nullptr)
		kmem_free(sc->mididevs, (size_t)(sc->num_mididevs > 0 ? sc->num_mididevs : 1) *
		    sizeof(*sc->mididevs));
	sc->mididevs = nullptr;
	free_all_jacks(sc);
	free_all_endpoints(sc);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->udev, self);
	mutex_destroy(&sc->lock);
	cv_destroy(&sc->cv);
	return 0;
}

} // namespace

const struct midi_hw_if umidi_hw_if = {
	umidi_open, umidi_close, umidi_rtmsg, umidi_getinfo, nullptr, umidi_get_locks,
};

const struct midi_hw_if_ext umidi_hw_if_ext = {
	umidi_channelmsg, umidi_commonmsg, umidi_sysex, 0,
};

// Same entry points as umidi_hw_if_ext with a different last member; umidi_getinfo picks it for
// devices with the garbled packet layout.
const struct midi_hw_if_ext umidi_hw_if_mm = {
	umidi_channelmsg, umidi_commonmsg, umidi_sysex, 1,
};

struct cfattach umidi_ca = {
	"umidi", {nullptr, nullptr}, sizeof(struct umidi_state), DEV_PRIV_SEPARATE,
	umidi_match, umidi_attach, umidi_detach, umidi_activate, nullptr, umidi_childdet,
};
