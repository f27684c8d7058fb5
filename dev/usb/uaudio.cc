// USB audio (class 1.0): the audio-control interface's graph of
// terminals and units turned into mixer controls, the streaming
// alternates turned into hardware formats, and playback and recording as
// a rotation of isochronous transfers of ten 1 ms frames between the
// audio class's ring and the device.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/param.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/uaudiovar.h"
#include "machine/intr.h"

namespace {

// Device quirks that concern this driver.
enum : uint32_t {
	// These bits are tested against the device's quirks word. ANY_REV admits a header revision
	// other than 0x0100, WHOLE_FRAMES keeps the extra sample out of playback frames, and
	// ASYNC_INPUT makes an adaptive input endpoint count as asynchronous.
	QUIRK_AUDIO_ANY_REV = 0x10,
	QUIRK_AUDIO_IGNORE = 0x40,
	QUIRK_AUDIO_NO_EXTENSION_UNITS = 0x100,
	QUIRK_AUDIO_WHOLE_FRAMES = 0x400,
	QUIRK_AUDIO_ASYNC_INPUT = 0x800,
};

// Class-specific descriptor types and subtypes.
enum : uint8_t {
	// The control and streaming subtypes share numbers: AS_GENERAL and the AC header are both 1.
	// What tells them apart is the kind of interface descriptor they follow, so the two parsers
	// must not be mixed.
	UDESC_CS_INTERFACE = 0x24, UDESC_CS_ENDPOINT = 0x25,
	UDESCSUB_AC_HEADER = 1, UDESCSUB_AC_INPUT = 2, UDESCSUB_AC_OUTPUT = 3,
	UDESCSUB_AC_MIXER = 4, UDESCSUB_AC_SELECTOR = 5, UDESCSUB_AC_FEATURE = 6,
	UDESCSUB_AC_PROCESSING = 7, UDESCSUB_AC_EXTENSION = 8,
	AS_GENERAL = 1, FORMAT_TYPE = 2,
	UICLASS_AUDIO = 1, UISUBCLASS_AUDIOCONTROL = 1, UISUBCLASS_AUDIOSTREAM = 2,
};

enum : uint8_t { SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82, GET_MAX = 0x83, GET_RES = 0x84 };

// Results of the two identify steps. uaudio_attach prints the number and gives up; they are not
// errno values and do not leave this driver.
enum : int { UA_EMALFORMED = 4, UA_ENOMEM = 5, UA_ENOENC = 12 };

// A unit ID is one descriptor byte, so a table of 256 entries can be indexed by any ID without a
// range check.
constexpr int MAX_UNITS = 256;
// Bit 31 of a format's mode keeps the converter choice off it.
constexpr int32_t FORMAT_BUSY = (int32_t)0x80000000u;

// A counted list of terminal types. The array lies in the same allocation as the header, and size
// also sets how many bytes tl_free hands back, so it must not change after tl_alloc.
struct uaudio_terminal_list {
	uint32_t size;
	uint16_t *terminals;
};

// One entry of the unit graph, indexed by unit ID. d points into the configuration descriptor and
// is null for an ID not in use. inputs has one list per source pin, holding the input terminal
// types found upstream; output lists the output terminal types the unit leads to. Both belong to
// the node and are freed at the end of uaudio_identify_ac.
struct uaudio_unit_node {
	const uint8_t *d;
	int ninputs;
	struct uaudio_terminal_list **inputs;
	struct uaudio_terminal_list *output;
	// Set when an output terminal takes this unit as its direct source. uaudio_determine_class
	// uses it to tell a final output control from one further upstream.
	bool feeds_output;
};

// The channel layout a unit passes on: channel count, spatial position bits and the string index
// of the first channel name.
struct uaudio_cluster {
	uint8_t nchan;
	uint16_t config;
	uint8_t names;
};

uint16_t
w16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

struct uaudio_state *
state_of(void *v)
{
	return (struct uaudio_state *)v;
}

// Terminal lists: one allocation holding the count and the types.
struct uaudio_terminal_list *
tl_alloc(uint32_t n)
{
	const size_t sz = sizeof(struct uaudio_terminal_list) + n * sizeof(uint16_t);
	struct uaudio_terminal_list *tl = (struct uaudio_terminal_list *)kmem_alloc(sz, KM_NOSLEEP);
	if (tl == nullptr)
		return nullptr;
	tl->size = n;
	// The types start right after the header, so one free releases both.
	tl->terminals = (uint16_t *)(tl + 1);
	return tl;
}

void
tl_free(struct uaudio_terminal_list *tl)
{
	if (tl != nullptr)
		kmem_free(tl, sizeof(*tl) + tl->size * sizeof(uint16_t));
}

// Frees the pin lists and the array of pointers, then clears both fields so that a second call, or
// a new walk of the node, starts from nothing.
void
node_free_inputs(struct uaudio_unit_node *n)
{
	if (n->inputs == nullptr)
		return;
	for (int i = 0; i < n->ninputs; i++)
		tl_free(n->inputs[i]);
	kmem_free(n->inputs, (size_t)n->ninputs * sizeof(n->inputs[0]));
	n->inputs = nullptr;
	n->ninputs = 0;
}

// Every non-empty input list of the node, in order, as one new list.
struct uaudio_terminal_list *
uaudio_merge_terminal_list(const struct uaudio_unit_node *n)
{
	if (n->inputs == nullptr)
		return nullptr;
	uint32_t total = 0;
	for (int i = 0; i < n->ninputs; i++)
		if (n->inputs[i] != nullptr)
			total += n->inputs[i]->size;
	struct uaudio_terminal_list *tl = tl_alloc(total);
	if (tl == nullptr) {
		printf("uaudio_merge_terminal_list: no memory\n");
		return nullptr;
	}
	uint32_t k = 0;
	for (int i = 0; i < n->ninputs; i++) {
		const struct uaudio_terminal_list *in = n->inputs[i];
		if (in == nullptr)
			continue;
		for (uint32_t j = 0; j < in->size; j++)
			tl->terminals[k++] = in->terminals[j];
	}
	return tl;
}

// The array is zeroed because a walk may come back to this node through a loop before its pins are
// filled in; the merge then skips the null entries.
bool
alloc_inputs(struct uaudio_unit_node *n, int count)
{
	n->inputs = (struct uaudio_terminal_list **)kmem_zalloc(
	    (size_t)(count > 0 ? count : 1) * sizeof(n->inputs[0]), KM_NOSLEEP);
	if (n->inputs == nullptr)
		return false;
	n->ninputs = count;
	return true;
}

// Declared ahead because walk_pins and this function call each other.
struct uaudio_terminal_list *uaudio_io_terminaltype(int, struct uaudio_unit_node *, int);

// The walk of each source pin of a mixer, selector, processing or
// extension unit, one input list a pin.
struct uaudio_terminal_list *
walk_pins(struct uaudio_unit_node *nodes, struct uaudio_unit_node *n, int outtype, int pinat)
{
	// pinat is the offset of the pin count, and the source IDs follow it directly: 4 for mixers
	// and selectors, 6 for processing and extension units, whose two-byte type field comes first.
	const int pins = n->d[pinat];
	if (!alloc_inputs(n, pins)) {
		printf("uaudio_io_terminaltype: no memory\n");
		return nullptr;
	}
	for (int i = 0; i < pins; i++)
		n->inputs[i] = uaudio_io_terminaltype(outtype, nodes, n->d[pinat + 1 + i]);
	return uaudio_merge_terminal_list(n);
}

// The input-terminal types upstream of node id, found while walking up
// from an output terminal of type outtype.
struct uaudio_terminal_list *
uaudio_io_terminaltype(int outtype, struct uaudio_unit_node *nodes, int id)
{
	struct uaudio_unit_node *n = &nodes[id];
	if (n->d == nullptr)
		return nullptr;
	if (n->output != nullptr) {
		// This unit was already reached from an output of this type, so its stored inputs are the
		// answer. The test also ends the recursion when units form a loop, because outtype is
		// recorded before the sources are visited.
		for (uint32_t i = 0; i < n->output->size; i++)
			if (n->output->terminals[i] == outtype)
				return uaudio_merge_terminal_list(n);
		// A second output type reaches this unit: the list is replaced by a copy one entry longer,
		// and the inputs are dropped because the walk below builds them again.
		struct uaudio_terminal_list *grown = tl_alloc(n->output->size + 1);
		if (grown == nullptr) {
			printf("uaudio_io_terminaltype: no memory\n");
			return uaudio_merge_terminal_list(n);
		}
		memcpy(grown->terminals, n->output->terminals, n->output->size * sizeof(uint16_t));
		grown->terminals[n->output->size] = (uint16_t)outtype;
		tl_free(n->output);
		n->output = grown;
		node_free_inputs(n);
	} else {
		n->ninputs = 0;
		n->output = tl_alloc(1);
		if (n->output == nullptr) {
			printf("uaudio_io_terminaltype: no memory\n");
			return nullptr;
		}
		n->output->terminals[0] = (uint16_t)outtype;
		// The first visit clears the mark, so an output terminal has to set it after walking its
		// source, not before.
		n->feeds_output = false;
	}
	const uint8_t *d = n->d;
	switch (d[2]) {
	case UDESCSUB_AC_INPUT:
		if (!alloc_inputs(n, 1)) {
			printf("uaudio_io_terminaltype: no memory\n");
			return nullptr;
		}
		n->inputs[0] = tl_alloc(1);
		if (n->inputs[0] == nullptr) {
			printf("uaudio_io_terminaltype: no memory\n");
			return nullptr;
		}
		// The terminal type is the two-byte field at offset 4; this is where the recursion ends
		// and a list gets its first entry.
		n->inputs[0]->terminals[0] = w16(d + 4);
		return uaudio_merge_terminal_list(n);
	case UDESCSUB_AC_OUTPUT:
		if (!alloc_inputs(n, 1)) {
			printf("uaudio_io_terminaltype: no memory\n");
			return nullptr;
		}
		// The order matters: the walk may be the first visit to the source and would clear the
		// mark. Nothing lies downstream of an output terminal, so there is no list to return.
		n->inputs[0] = uaudio_io_terminaltype(outtype, nodes, d[7]);
		nodes[d[7]].feeds_output = true;
		return nullptr;
	case UDESCSUB_AC_FEATURE:
		if (!alloc_inputs(n, 1)) {
			printf("uaudio_io_terminaltype: no memory\n");
			return uaudio_io_terminaltype(outtype, nodes, d[4]);
		}
		n->inputs[0] = uaudio_io_terminaltype(outtype, nodes, d[4]);
		return uaudio_merge_terminal_list(n);
	case UDESCSUB_AC_MIXER:
	case UDESCSUB_AC_SELECTOR:
		return walk_pins(nodes, n, outtype, 4);
	case UDESCSUB_AC_PROCESSING:
	case UDESCSUB_AC_EXTENSION:
		return walk_pins(nodes, n, outtype, 6);
	default:
		return nullptr;
	}
}

// Finds the channel layout at the output of unit id. Units that leave the layout alone are passed
// through to their source, until one is met that states a layout itself.
struct uaudio_cluster
uaudio_get_cluster(int id, const struct uaudio_unit_node *nodes)
{
	struct uaudio_cluster r = {0, 0, 0};
	// The bound stops a loop of selectors and feature units, which would otherwise be followed for
	// ever. Running out of steps ends in the same empty cluster as a bad ID.
	for (int step = 0; step < 25; step++) {
		const uint8_t *d = nodes[id].d;
		if (d == nullptr)
			break;
		switch (d[2]) {
		case UDESCSUB_AC_INPUT:
			r.nchan = d[7];
			r.config = w16(d + 8);
			r.names = d[10];
			return r;
		case UDESCSUB_AC_OUTPUT:
			id = d[7];
			continue;
		case UDESCSUB_AC_MIXER: {
			// The cluster fields lie behind the variable list of source pins. With two pins it
			// starts at offset 7: the count at 7, the position bits at 8 and 9, the name index at
			// 10.
			const uint8_t *c = d + 5 + d[4];
			r.nchan = c[0];
			r.config = w16(c + 1);
			r.names = c[3];
			return r;
		}
		case UDESCSUB_AC_SELECTOR:
			// A selector's layout is taken from its first pin.
			id = d[5];
			continue;
		case UDESCSUB_AC_FEATURE:
			id = d[4];
			continue;
		case UDESCSUB_AC_PROCESSING:
		case UDESCSUB_AC_EXTENSION: {
			const uint8_t *c = d + 7 + d[6];
			r.nchan = c[0];
			r.config = w16(c + 1);
			r.names = c[3];
			return r;
		}
		default:
			break;
		}
		// Reached from the default case only, as the cases above return or continue; it leaves the
		// loop for the error message.
		break;
	}
	printf("uaudio_get_cluster: bad data\n");
	return {0, 0, 0};
}

// The control's class, and the terminal type that names it.
int
uaudio_determine_class(const struct uaudio_unit_node *n, struct uaudio_mixer_control *mc)
{
	if (n == nullptr || n->output == nullptr) {
		mc->mclass = UAUDIO_CLASS_OUTPUTS;
		return 0;
	}
	// A unit that leads to several output types gets 0 here, as no one type can name it.
	const int t = n->output->size == 1 ? n->output->terminals[0] : 0;
	const bool one_input = n->ninputs == 1 && n->inputs != nullptr && n->inputs[0] != nullptr &&
	    n->inputs[0]->size == 1;
	// Types 0x01xx are USB terminals. As an output, one carries sound to the host, so the control
	// belongs to recording and is named after its source, if there is exactly one.
	if ((t & 0xff00) == 0x0100) {
		mc->mclass = UAUDIO_CLASS_RECORD;
		return one_input ? n->inputs[0]->terminals[0] : 0;
	}
	// A unit right before a physical output is named after that output; one further upstream is
	// named after its single input where it has one. A volume next to a speaker (0x0301) is thus
	// an output control named for the speaker.
	if (t != 0 && n->feeds_output) {
		mc->mclass = UAUDIO_CLASS_OUTPUTS;
		return t;
	}
	if (one_input) {
		mc->mclass = UAUDIO_CLASS_INPUTS;
		return n->inputs[0]->terminals[0];
	}
	mc->mclass = UAUDIO_CLASS_OUTPUTS;
	return t;
}

// Turns a terminal type into the first part of a control name. Type 0 in the record class means
// that several sources are mixed, hence the separate name; other unlisted types fall back to
// "master".
const char *
uaudio_feature_name(int t, const struct uaudio_mixer_control *mc)
{
	if (t == 0 && mc->mclass == UAUDIO_CLASS_RECORD)
		return "mixerout";
	switch (t) {
	case 0x0101: return "dac";
	case 0x0201: case 0x0202: case 0x0203: case 0x0204: case 0x0205: case 0x0206:
		return "mic";
	case 0x0301: case 0x0304: case 0x0305: case 0x0306: return "speaker";
	case 0x0302: return "headphones";
	case 0x0307: return "lfe";
	case 0x0500: case 0x0501: case 0x0502: case 0x0503: return "phone";
	case 0x0601: case 0x0603: case 0x0604: return "line";
	case 0x0602: case 0x0605: case 0x0606: case 0x0607: return "aux";
	case 0x0703: return "cd";
	case 0x070a: case 0x070b: case 0x070c: return "video";
	case 0x0713: return "fmsynth";
	default: return "master";
	}
}

// Bytes of the control's value on the wire; on/off controls, selectors and the signed 8-bit kind
// take one.
int
ctl_len(const struct uaudio_mixer_control *mc)
{
	return mc->kind == UAUDIO_CTL_S16 || mc->kind == UAUDIO_CTL_U16 ? 2 : 1;
}

// Reads one control attribute. slot goes into wValue and index into wIndex. The result is not
// sign-extended: callers use sign_extend with the control's kind. A channel without a slot reads
// as 0 and sends no request.
int
uaudio_get(struct uaudio_state *sc, uint8_t which, uint16_t slot, uint16_t index, int len)
{
	if (slot == UAUDIO_NO_SLOT)
		return 0;
	struct usb_device_request req;
	req.bmRequestType = UT_READ_CLASS_INTERFACE;
	req.bRequest = which;
	USETW(req.wValue, slot);
	USETW(req.wIndex, index);
	USETW(req.wLength, (uint16_t)len);
	// Two bytes are enough because ctl_len answers 1 or 2.
	uint8_t data[2] = {0, 0};
	if (usbd_do_request(sc->udev, &req, data) != NORMAL_COMPLETION)
		return -1;
	return len == 1 ? data[0] : w16(data);
}

void
uaudio_set(struct uaudio_state *sc, uint16_t slot, uint16_t index, int len, int value)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	req.bRequest = SET_CUR;
	USETW(req.wValue, slot);
	USETW(req.wIndex, index);
	USETW(req.wLength, (uint16_t)len);
	// The value goes out low byte first. With len 1 the second byte is not sent, so a negative
	// 8-bit value needs no masking.
	uint8_t data[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
	(void)usbd_do_request(sc->udev, &req, data);
}

// Restores the sign uaudio_get leaves out: 0xf600 becomes -2560 as a 16-bit value, and 0xf6
// becomes -10 as an 8-bit one. Other kinds pass unchanged.
int
sign_extend(int v, uint8_t kind)
{
	if (kind == UAUDIO_CTL_S16)
		return (int16_t)v;
	if (kind == UAUDIO_CTL_S8)
		return (int8_t)v;
	return v;
}

// The array at *arr of n records of size bytes, reallocated to n + 1.
bool
grow_by_one(void **arr, int n, size_t size)
{
	void *grown = kmem_alloc((size_t)(n + 1) * size, KM_NOSLEEP);
	if (grown == nullptr)
		return false;
	if (*arr != nullptr) {
		memcpy(grown, *arr, (size_t)n * size);
		kmem_free(*arr, (size_t)n * size);
	}
	*arr = grown;
	return true;
}

// Asks the device for the limits of a value control and stores a copy of the record, so the caller
// may reuse mc. Kind, slots and index must be filled in before the call. Without memory the
// control is left out and attaching goes on.
void
uaudio_mixer_add_ctl(struct uaudio_state *sc, struct uaudio_mixer_control *mc)
{
	if (!grow_by_one((void **)&sc->ctls, sc->nctls, sizeof(*sc->ctls))) {
		printf("uaudio_mixer_add_ctl: no memory\n");
		return;
	}
	mc->delta = 0;
	if (mc->kind == UAUDIO_CTL_ONOFF) {
		mc->minval = 0;
		mc->maxval = 1;
	} else if (mc->kind != UAUDIO_CTL_SELECTOR) {
		const int len = ctl_len(mc);
		mc->minval = sign_extend(uaudio_get(sc, GET_MIN, mc->slots[0], mc->index, len),
		    mc->kind);
		// maxval is one past the largest value, so range counts the values: limits 0 and 100 give
		// maxval 101 and range 101.
		mc->maxval = sign_extend(uaudio_get(sc, GET_MAX, mc->slots[0], mc->index, len),
		    mc->kind) + 1;
		mc->range = mc->maxval - mc->minval;
		// Keeps the divisions here and in uaudio_ctl_get from dividing by zero.
		if (mc->range == 0)
			mc->range = 1;
		const int res = uaudio_get(sc, GET_RES, mc->slots[0], mc->index, len);
		// The device's step on the 0 to 255 scale, rounded. With range 101 and a step of 1 it is
		// (255 + 50) / 101 = 3.
		if (res > 0)
			mc->delta = (res * 255 + mc->range / 2) / mc->range;
	}
	if (mc->kind == UAUDIO_CTL_ONOFF)
		mc->range = 1;
	sc->ctls[sc->nctls++] = *mc;
}

void
mc_init(struct uaudio_mixer_control *mc, struct uaudio_state *sc, int unit)
{
	memset(mc, 0, sizeof(*mc));
	// Unit ID in the high byte and interface number in the low byte, as wIndex needs them: unit 5
	// on interface 0 gives 0x0500.
	mc->index = (uint16_t)(unit << 8 | sc->ac_iface);
	mc->unit = "";
}

// Bits are counted from the top of each byte, so bit 0 is 0x80 and bit 9 is 0x40 of the second
// byte. A bit behind the end of the descriptor reads as 0, so a short bitmap yields fewer controls
// and no stray reads.
bool
mixer_bit(const uint8_t *d, int at, int b)
{
	const int byte = at + b / 8;
	if (byte >= d[0])
		return false;
	return (d[byte] >> (7 - b % 8)) & 1;
}

// Makes one volume control per source pin, and only for a pin whose channels each have exactly one
// programmable output. Such a pin fits the one-slot-per-channel form of a control; others are
// passed over.
void
uaudio_add_mixer(struct uaudio_state *sc, const struct uaudio_unit_node *nodes, int id)
{
	const uint8_t *d = nodes[id].d;
	const int pins = d[4];
	const int outs = d[5 + pins];
	const int bitmap = 9 + pins;
	struct uaudio_mixer_control mc;
	// Number of input channels on the pins before this one. The bitmap counts channels across all
	// pins, with one row of outs bits for each.
	int p = 0;
	for (int pin = 0; pin < pins; pin++) {
		const int src = d[5 + pin];
		const struct uaudio_cluster cl = uaudio_get_cluster(src, nodes);
		const int nch = cl.nchan;
		// Tested before the slots are filled, since there is one slot for each channel.
		bool ok = nch <= UAUDIO_MAX_CHAN;
		for (int c = 0; ok && c < nch; c++) {
			int set = 0;
			for (int o = 0; o < outs; o++)
				set += mixer_bit(d, bitmap, (p + c) * outs + o);
			ok = set == 1;
		}
		if (ok && nch > 0) {
			mc_init(&mc, sc, id);
			uaudio_determine_class(&nodes[id], &mc);
			mc.kind = UAUDIO_CTL_S16;
			mc.unit = "volume";
			int k = 0;
			for (int c = 0; c < nch; c++)
				for (int o = 0; o < outs; o++)
					if (mixer_bit(d, bitmap, (p + c) * outs + o))
						mc.slots[k++] = (uint16_t)((p + c + 1) << 8 | (o + 1));
			mc.nchan = (uint8_t)nch;
			snprintf(mc.name, sizeof(mc.name), "mix%d-i%d", id, src);
			uaudio_mixer_add_ctl(sc, &mc);
		}
		// Done for skipped pins too, or the rows of later pins would be read from the wrong place.
		p += nch;
	}
}

void
uaudio_add_selector(struct uaudio_state *sc, const struct uaudio_unit_node *nodes, int id)
{
	const uint8_t *d = nodes[id].d;
	const int pins = d[4];
	struct uaudio_mixer_control mc;
	mc_init(&mc, sc, id);
	uaudio_determine_class(&nodes[id], &mc);
	mc.nchan = 1;
	mc.slots[0] = 0;
	mc.kind = UAUDIO_CTL_SELECTOR;
	// Pins are numbered from 1 in selector requests, so the values run from 1 to the pin count.
	mc.minval = 1;
	mc.maxval = pins;
	mc.range = pins - 1;
	snprintf(mc.name, sizeof(mc.name), "sel%d-", id);
	for (int i = 0; i < pins; i++) {
		char piece[8];
		snprintf(piece, sizeof(piece), "i%d", d[5 + i]);
		// Stops before the name would pass 15 characters, so a pin number is left out whole and
		// not cut. Unit 7 with sources 1, 2 and 3 is named "sel7-i1i2i3".
		if (strlen(mc.name) + strlen(piece) > 15)
			break;
		strlcat(mc.name, piece, sizeof(mc.name));
	}
	uaudio_mixer_add_ctl(sc, &mc);
}

// How one feature-unit control is presented: its value kind, its unit of measure and the second
// part of its name.
struct feature_row {
	uint8_t kind;		// 0: no control
	const char *unit;
	const char *word;	// null: the terminal's name alone
};

// Indexed by control selector minus 1, so the order is fixed by the audio class. The sixth row has
// kind 0 and is skipped by uaudio_add_feature.
const struct feature_row feature_rows[9] = {
	{UAUDIO_CTL_ONOFF, "", "mute"},
	{UAUDIO_CTL_S16, "volume", nullptr},
	{UAUDIO_CTL_S8, "bass", "bass"},
	{UAUDIO_CTL_S8, "mid", "mid"},
	{UAUDIO_CTL_S8, "treble", "treble"},
	{0, "", ""},
	{UAUDIO_CTL_ONOFF, "", "agc"},
	{UAUDIO_CTL_U16, "4 ms", "delay"},
	{UAUDIO_CTL_ONOFF, "", "bassboost"},
};

// The control bits of channel i, where 0 is the master channel. The second byte matters because
// the ninth control sits in bit 8; further bytes are not used.
uint32_t
feature_word(const uint8_t *d, int size, int i)
{
	uint32_t w = d[6 + i * size];
	if (size >= 2)
		w |= (uint32_t)d[7 + i * size] << 8;
	return w;
}

// Turns the bitmaps of a feature unit into controls. A control that the master channel has becomes
// a single one with one slot, and the channels' own bits for it are then ignored; otherwise the
// channels share one control with a slot for each.
void
uaudio_add_feature(struct uaudio_state *sc, const struct uaudio_unit_node *nodes, int id)
{
	const uint8_t *d = nodes[id].d;
	const int size = d[5];
	// Counts the bitmaps, master included: a 10-byte descriptor with 1-byte bitmaps has 3, the
	// master and two channels.
	int n = (d[0] - 7) / size;
	const uint32_t master = feature_word(d, size, 0);
	uint32_t chans = 0;
	for (int i = 1; i < n; i++)
		chans |= feature_word(d, size, i);
	if (n > UAUDIO_MAX_CHAN)
		n = UAUDIO_MAX_CHAN;
	struct uaudio_mixer_control mc;
	for (int sel = 1; sel <= 9; sel++) {
		const uint32_t mask = 1u << (sel - 1);
		const struct feature_row &row = feature_rows[sel - 1];
		if (row.kind == 0)
			continue;
		mc_init(&mc, sc, id);
		if (master & mask) {
			mc.nchan = 1;
			// Control selector in the high byte and channel 0, the master, in the low byte: volume
			// is 0x0200.
			mc.slots[0] = (uint16_t)(sel << 8);
		} else if (chans & mask) {
			int k = 0;
			// Slots stay in channel order, and a channel without the control gets the no-slot
			// mark, so slot i still belongs to channel i + 1. Stereo volume gives 0x0201 and
			// 0x0202.
			for (int i = 1; i < n; i++)
				mc.slots[k++] = (feature_word(d, size, i) & mask) ?
				    (uint16_t)(sel << 8 | i) : UAUDIO_NO_SLOT;
			mc.nchan = (uint8_t)(n - 1);
		} else {
			continue;
		}
		const int t = uaudio_determine_class(&nodes[id], &mc);
		const char *tname = uaudio_feature_name(t, &mc);
		mc.kind = row.kind;
		mc.unit = row.unit;
		if (row.word == nullptr)
			strlcpy(mc.name, tname, sizeof(mc.name));
		else
			snprintf(mc.name, sizeof(mc.name), "%s.%s", tname, row.word);
		uaudio_mixer_add_ctl(sc, &mc);
	}
}

// An on/off control of unit id with its one slot.
void
add_onoff(struct uaudio_state *sc, const struct uaudio_unit_node *nodes, int id, uint16_t slot,
    const char *name)
{
	struct uaudio_mixer_control mc;
	mc_init(&mc, sc, id);
	uaudio_determine_class(&nodes[id], &mc);
	mc.nchan = 1;
	mc.slots[0] = slot;
	mc.kind = UAUDIO_CTL_ONOFF;
	strlcpy(mc.name, name, sizeof(mc.name));
	uaudio_mixer_add_ctl(sc, &mc);
}

void
uaudio_add_processing(struct uaudio_state *sc, const struct uaudio_unit_node *nodes, int id)
{
	const uint8_t *d = nodes[id].d;
	const int pins = d[6];
	const int ptype = w16(d + 4);
	// The control bits follow the pin list, the four cluster bytes and the size byte: offset 13
	// for one pin. uaudio_unit_sane has checked that this byte exists.
	const uint8_t ctl = d[12 + pins];
	char name[16];
	if (ctl & 1) {
		snprintf(name, sizeof(name), "pro%d.%d-enable", id, ptype);
		add_onoff(sc, nodes, id, 0x0100, name);
	}
	// Bit 1 is read as the mode control for process type 1 alone, since its meaning depends on the
	// type.
	if (ptype == 1 && (ctl & 2)) {
		snprintf(name, sizeof(name), "pro%d-mode", id);
		add_onoff(sc, nodes, id, 0x0200, name);
	}
}

// Offers nothing but the enable switch, as the other controls of an extension unit are the
// vendor's own. The quirk leaves these units out altogether.
void
uaudio_add_extension(struct uaudio_state *sc, const struct uaudio_unit_node *nodes, int id)
{
	const uint8_t *d = nodes[id].d;
	if (*sc->udev->quirks & QUIRK_AUDIO_NO_EXTENSION_UNITS)
		return;
	if (!(d[12 + d[6]] & 1))
		return;
	char name[16];
	snprintf(name, sizeof(name), "ext%d-enable", id);
	add_onoff(sc, nodes, id, 0x0100, name);
}

// Whether a unit or terminal descriptor holds every field the graph walk
// and the control makers read, and names only units that exist: the
// walks index by these bytes without looking again.
bool
uaudio_unit_sane(const struct uaudio_unit_node *nodes, const uint8_t *d)
{
	const int len = d[0];
	// Reads the pin list, so in each use the length test must stand before it.
	auto sources = [&](int at, int pins) {
		for (int i = 0; i < pins; i++)
			if (nodes[d[at + i]].d == nullptr)
				return false;
		return true;
	};
	switch (d[2]) {
	case UDESCSUB_AC_INPUT:
		return len >= 12;
	case UDESCSUB_AC_OUTPUT:
		return len >= 9 && nodes[d[7]].d != nullptr;
	// The first test makes the pin count readable, the second covers the pins and the fields
	// behind them: a mixer with 2 pins needs 12 bytes.
	case UDESCSUB_AC_MIXER:
		return len >= 5 && len >= 10 + d[4] && sources(5, d[4]);
	case UDESCSUB_AC_SELECTOR:
		// A selector's choices are enumeration members.
		return len >= 5 && len >= 6 + d[4] && d[4] <= MAX_AUDIO_DEV_MEMBERS &&
		    sources(5, d[4]);
	case UDESCSUB_AC_FEATURE:
		// A bitmap size of 0 is refused here because uaudio_add_feature divides by it.
		return len >= 8 && d[5] != 0 && nodes[d[4]].d != nullptr;
	case UDESCSUB_AC_PROCESSING:
	case UDESCSUB_AC_EXTENSION:
		return len >= 7 && len >= 13 + d[6] && sources(7, d[6]);
	// Unknown subtypes pass, as no walk reads further into them; they are reported when the
	// controls are made.
	default:
		return true;
	}
}

// Offset of the next interface descriptor of class audio and the given
// subclass at or after off, -1 when there is none, -2 when a descriptor
// of length 0 stops the walk.
int
uaudio_find_iface(const uint8_t *buf, int total, int off, int subclass)
{
	while (off + 2 <= total) {
		const uint8_t *d = buf + off;
		if (d[0] == 0)
			return -2;
		if (d[1] == UDESC_INTERFACE && off + 9 <= total && d[5] == UICLASS_AUDIO &&
		    d[6] == subclass)
			return off;
		off += d[0];
	}
	return -1;
}

// Runs in three steps that depend on each other: collect the units by ID and check them, walk up
// from the output terminals to fill the type lists, then make the controls from those lists. The
// node table lives only for this call; the controls keep no pointer into it.
int
uaudio_identify_ac(struct uaudio_state *sc, const uint8_t *buf, int total, int *offp)
{
	int off = uaudio_find_iface(buf, total, 0, UISUBCLASS_AUDIOCONTROL);
	if (off < 0)
		return UA_EMALFORMED;
	sc->ac_iface = buf[off + 2];
	off += buf[off];
	const uint8_t *h = buf + off;
	// The remaining length is tested first, so the header bytes are read only if they are there.
	if (total - off < 9 || h[1] != UDESC_CS_INTERFACE || h[2] != UDESCSUB_AC_HEADER)
		return UA_EMALFORMED;
	const uint16_t rev = w16(h + 3);
	if (rev != 0x0100 && !(*sc->udev->quirks & QUIRK_AUDIO_ANY_REV))
		return UA_EMALFORMED;
	sc->revision = rev;
	// -1 means that no alternate without endpoints has been seen; uaudio_chan_close then leaves
	// the interface setting alone.
	sc->zero_bw_alt = -1;

	struct uaudio_unit_node *nodes = (struct uaudio_unit_node *)kmem_zalloc(
	    MAX_UNITS * sizeof(*nodes), KM_NOSLEEP);
	if (nodes == nullptr) {
		printf("%s: no memory\n", "uaudio_identify_ac");
		return UA_ENOMEM;
	}
	int err = 0, count = 0;
	for (;;) {
		if (h[0] < 3) {
			err = UA_EMALFORMED;
			break;
		}
		off += h[0];
		if (off >= total)
			break;
		h = buf + off;
		// A descriptor must fit in what is left of the configuration, so later code may trust its
		// length byte.
		if (total - off < 2 || h[0] == 0 || h[0] > total - off) {
			err = UA_EMALFORMED;
			break;
		}
		// The first descriptor of another type ends the unit list; this is the normal way out.
		if (h[1] != UDESC_CS_INTERFACE)
			break;
		if (h[0] < 4) {
			err = UA_EMALFORMED;
			break;
		}
		// An ID used twice keeps the later descriptor.
		nodes[h[3]].d = h;
		if (h[3] + 1 > count)
			count = h[3] + 1;
	}
	*offp = off;
	// A separate pass, since the checks look up other units and need the whole table.
	for (int i = 0; err == 0 && i < count; i++)
		if (nodes[i].d != nullptr && !uaudio_unit_sane(nodes, nodes[i].d))
			err = UA_EMALFORMED;
	if (err == 0) {
		for (int i = 0; i < count; i++)
			if (nodes[i].d != nullptr && nodes[i].d[2] == UDESCSUB_AC_OUTPUT)
				tl_free(uaudio_io_terminaltype(w16(nodes[i].d + 4), nodes, i));
		for (int i = 0; i < count; i++) {
			const uint8_t *d = nodes[i].d;
			if (d == nullptr)
				continue;
			switch (d[2]) {
			case UDESCSUB_AC_HEADER:
				printf("uaudio_identify_ac: unexpected AC header\n");
				break;
			case UDESCSUB_AC_INPUT:
				if ((w16(d + 4) & 0xff00) == 0x0100)
					sc->channel_config = w16(d + 8);
				break;
			case UDESCSUB_AC_OUTPUT:
				break;
			case UDESCSUB_AC_MIXER:
				uaudio_add_mixer(sc, nodes, i);
				break;
			case UDESCSUB_AC_SELECTOR:
				uaudio_add_selector(sc, nodes, i);
				break;
			case UDESCSUB_AC_FEATURE:
				uaudio_add_feature(sc, nodes, i);
				break;
			case UDESCSUB_AC_PROCESSING:
				uaudio_add_processing(sc, nodes, i);
				break;
			case UDESCSUB_AC_EXTENSION:
				uaudio_add_extension(sc, nodes, i);
				break;
			default:
				printf("uaudio_identify_ac: bad AC desc subtype=0x%02x\n", d[2]);
				break;
			}
		}
	}
	// Covers the whole table on success and on error alike; unused entries hold null pointers,
	// which both calls accept.
	for (int i = 0; i < MAX_UNITS; i++) {
		node_free_inputs(&nodes[i]);
		tl_free(nodes[i].output);
	}
	kmem_free(nodes, MAX_UNITS * sizeof(*nodes));
	return err;
}

void
uaudio_add_alt(struct uaudio_state *sc, const struct uaudio_alt *ai)
{
	if (!grow_by_one((void **)&sc->alts, sc->nalts, sizeof(*sc->alts))) {
		printf("uaudio_add_alt: no memory\n");
		return;
	}
	sc->alts[sc->nalts++] = *ai;
}

// One streaming alternate with one endpoint at off (its interface
// descriptor); *offp moves past what was read. Answers an error only
// for descriptors that run past the configuration.
int
uaudio_process_as(struct uaudio_state *sc, const uint8_t *buf, int total, int *offp)
{
	int off = *offp;
	const uint8_t *id = buf + off;
	off += id[0];
	const uint8_t *want[4] = {nullptr, nullptr, nullptr, nullptr};
	// The descriptors must come in exactly this order after the interface: general streaming,
	// format type, endpoint, class endpoint. The endpoint has no subtype, so its second entry is
	// not compared.
	static const uint8_t types[4][2] = {
		{UDESC_CS_INTERFACE, AS_GENERAL}, {UDESC_CS_INTERFACE, FORMAT_TYPE},
		{UDESC_ENDPOINT, 0}, {UDESC_CS_ENDPOINT, AS_GENERAL},
	};
	for (int i = 0; i < 4; i++) {
		const uint8_t *d = buf + off;
		if (off + 2 > total || d[0] < 2 || off + d[0] > total) {
			*offp = off;
			return UA_EMALFORMED;
		}
		*offp = off + d[0];
		// A different descriptor means an alternate this driver cannot use; 0 lets the search for
		// other alternates go on.
		if (d[1] != types[i][0] || (types[i][0] != UDESC_ENDPOINT && (d[0] < 3 ||
		    d[2] != types[i][1])))
			return 0;
		want[i] = d;
		off += d[0];
	}
	*offp = off;
	const uint8_t *asg = want[0], *fmt = want[1], *ed = want[2];
	if (asg[0] < 7 || fmt[0] < 8 || ed[0] < 7)
		return 0;
	const int ntypes = fmt[7];
	// A count of 0 stands for a range given by two rates, each rate taking 3 bytes: a range or two
	// fixed rates need 14 bytes, one fixed rate 11.
	if (fmt[0] < 8 + 3 * (ntypes == 0 ? 2 : ntypes))
		return 0;
	if ((ed[3] & UE_XFERTYPE) != UE_ISOCHRONOUS)
		return 0;
	const uint16_t tag = w16(asg + 5);
	if (fmt[3] != 1) {
		aprint_normal_dev(sc->dev, "ignored setting with type %d format\n", tag);
		return 0;
	}
	const bool in = (ed[2] & UE_DIR_IN) != 0;
	// The synchronization bits of the endpoint: 0x04 is asynchronous, 0x08 adaptive. Adaptive
	// inputs and asynchronous outputs are refused below, as this driver handles no feedback to or
	// from the device.
	int sync = ed[3] & 0x0c;
	if ((*sc->udev->quirks & QUIRK_AUDIO_ASYNC_INPUT) && in && sync == 0x08)
		sync = 0x04;
	if (in && sync == 0x08) {
		aprint_normal_dev(sc->dev, "ignored input endpoint of type adaptive\n");
		return 0;
	}
	if (!in && sync == 0x04) {
		aprint_normal_dev(sc->dev, "ignored output endpoint of type async\n");
		return 0;
	}
	const int prec = fmt[6];
	if (prec != 8 && prec != 16 && prec != 24) {
		aprint_normal_dev(sc->dev, "ignored setting with precision %d\n", prec);
		return 0;
	}
	struct uaudio_alt ai;
	memset(&ai, 0, sizeof(ai));
	switch (tag) {
	case 1:
		ai.encoding = AUDIO_ENCODING_SLINEAR_LE;
		sc->format_flags |= prec == 8 ? UAUDIO_HAS_8 : prec == 16 ? UAUDIO_HAS_16 :
		    UAUDIO_HAS_24;
		break;
	case 2:
		ai.encoding = AUDIO_ENCODING_ULINEAR_LE;
		sc->format_flags |= UAUDIO_HAS_8U;
		break;
	case 4:
		ai.encoding = AUDIO_ENCODING_ALAW;
		sc->format_flags |= UAUDIO_HAS_ALAW;
		break;
	case 5:
		ai.encoding = AUDIO_ENCODING_ULAW;
		sc->format_flags |= UAUDIO_HAS_MULAW;
		break;
	default:
		aprint_normal_dev(sc->dev, "ignored setting with format %d\n", tag);
		return 0;
	}
	// These pointers lead into the configuration descriptor and are not copies, so they are usable
	// only as long as it is.
	ai.alt_no = id[3];
	ai.idesc = (const struct usb_interface_descriptor *)id;
	ai.edesc = (const struct usb_endpoint_descriptor *)ed;
	ai.format = fmt;
	const int before = sc->nalts;
	uaudio_add_alt(sc, &ai);
	// uaudio_add_alt reports no error, so the count shows whether the alternate was stored. A
	// direction is announced only if it has an alternate.
	if (sc->nalts != before)
		sc->modes |= in ? AUMODE_RECORD : AUMODE_PLAY;
	return 0;
}

// Collects the usable alternates first and builds the formats afterwards. formats[i] describes
// alts[i], and the index uaudio_set_params gets from the converter search relies on this pairing.
int
uaudio_identify_as(struct uaudio_state *sc, const uint8_t *buf, int total)
{
	int off = uaudio_find_iface(buf, total, 0, UISUBCLASS_AUDIOSTREAM);
	if (off < 0)
		return UA_EMALFORMED;
	while (off < total) {
		const uint8_t *id = buf + off;
		switch (id[4]) {
		case 0:
			// Alternate without endpoints, which takes no bus bandwidth; uaudio_chan_close goes
			// back to it.
			sc->zero_bw_alt = id[3];
			off += id[0];
			break;
		case 1: {
			const int err = uaudio_process_as(sc, buf, total, &off);
			if (err != 0)
				return err;
			break;
		}
		default:
			aprint_normal_dev(sc->dev, "ignored audio interface with %d endpoints\n",
			    id[4]);
			off += id[0];
			break;
		}
		off = uaudio_find_iface(buf, total, off, UISUBCLASS_AUDIOSTREAM);
		if (off == -2)
			return UA_EMALFORMED;
		if (off < 0)
			break;
	}
	if (off > total)
		return UA_EMALFORMED;
	if (sc->modes == 0) {
		aprint_normal_dev(sc->dev, "no usable endpoint found\n");
		return UA_EMALFORMED;
	}
	sc->formats = (struct audio_format *)kmem_zalloc((size_t)sc->nalts * sizeof(*sc->formats),
	    KM_NOSLEEP);
	if (sc->formats == nullptr)
		return UA_ENOMEM;
	sc->nformats = sc->nalts;
	for (int i = 0; i < sc->nalts; i++) {
		struct uaudio_alt *a = &sc->alts[i];
		struct audio_format *f = &sc->formats[i];
		const uint8_t *fmt = a->format;
		f->driver_data = nullptr;
		f->mode = (a->edesc->bEndpointAddress & UE_DIR_IN) ? AUMODE_RECORD : AUMODE_PLAY;
		f->encoding = a->encoding;
		f->validbits = fmt[6];
		// The container size in bytes times 8, while validbits holds the bits in use: 24-bit
		// samples in 4 bytes give precision 32 and validbits 24.
		f->precision = (u_int)fmt[5] * 8;
		f->channels = fmt[4];
		f->channel_mask = sc->channel_config;
		f->frequency_type = fmt[7];
		if (fmt[7] == 0) {
			// Rates are three bytes, low byte first: 44 ac 00 is 44100. A frequency_type of 0
			// marks the two values as the lower and upper end of a range.
			f->frequency[0] = fmt[8] | fmt[9] << 8 | fmt[10] << 16;
			f->frequency[1] = fmt[11] | fmt[12] << 8 | fmt[13] << 16;
		} else {
			int n = fmt[7];
			if (n > 16) {
				printf("%s: please increase AUFMT_MAX_FREQUENCIES to %d\n",
				    "uaudio_identify_as", n);
				// The format holds 16 rates, so it says 16.
				n = 16;
				f->frequency_type = 16;
			}
			for (int j = 0; j < n; j++) {
				const uint8_t *r = fmt + 8 + 3 * j;
				f->frequency[j] = r[0] | r[1] << 8 | r[2] << 16;
			}
		}
		// Taken after the arrays have reached their final size, so the pointer stays good until
		// detach.
		a->aformat = f;
	}
	// On failure the formats are freed here, because uaudio_free_attach releases just the
	// alternates and controls.
	if (auconv_create_encodings(sc->formats, sc->nformats, &sc->encodings) != 0) {
		kmem_free(sc->formats, (size_t)sc->nformats * sizeof(*sc->formats));
		sc->formats = nullptr;
		sc->nformats = 0;
		return UA_ENOENC;
	}
	return 0;
}

int
uaudio_match(device_t, cfdata_t cf, void *aux)
{
	// The whole-device offer carries another record: only interfaces match.
	if (cf != nullptr && !ifattr_match(cfdata_ifattr(cf), "usbifif"))
		return UMATCH_NONE;
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	if (uiaa->class_ != UICLASS_AUDIO || uiaa->subclass != UISUBCLASS_AUDIOCONTROL)
		return UMATCH_NONE;
	if (*uiaa->device->quirks & QUIRK_AUDIO_IGNORE)
		return UMATCH_NONE;
	return 4;
}

// Sizes the frees by the counts, so it must run before they change; it clears both and may be
// called twice.
void
uaudio_free_attach(struct uaudio_state *sc)
{
	if (sc->alts != nullptr)
		kmem_free(sc->alts, (size_t)sc->nalts * sizeof(*sc->alts));
	sc->alts = nullptr;
	sc->nalts = 0;
	if (sc->ctls != nullptr)
		kmem_free(sc->ctls, (size_t)sc->nctls * sizeof(*sc->ctls));
	sc->ctls = nullptr;
	sc->nctls = 0;
}

void
uaudio_attach(device_t, device_t self, void *aux)
{
	struct uaudio_state *sc = (struct uaudio_state *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	sc->dev = self;
	sc->udev = uiaa->device;
	// Set up before the first early return, because uaudio_detach destroys both locks even if
	// attaching stopped halfway. The second one is taken on the transfer completion path, hence
	// its level.
	mutex_init(&sc->lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sc->intr_lock, MUTEX_DEFAULT, IPL_VM);
	strlcpy(sc->desc.name, "USB audio", sizeof(sc->desc.name));
	sc->desc.version[0] = '\0';
	snprintf(sc->desc.config, sizeof(sc->desc.config), "usb:%08x", sc->udev->cookie);

	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);

	const struct usb_config_descriptor *cd = usbd_get_config_descriptor(sc->udev);
	if (cd == nullptr) {
		aprint_error_dev(self, "failed to get configuration descriptor\n");
		return;
	}
	const uint8_t *buf = (const uint8_t *)cd;
	const int total = UGETW(cd->wTotalLength);
	int off = 0;
	int err = uaudio_identify_ac(sc, buf, total, &off);
	if (err == 0)
		err = uaudio_identify_as(sc, buf, total);
	if (err != 0) {
		aprint_error_dev(self, "audio descriptors make no sense, error=%d\n", err);
		uaudio_free_attach(sc);
		return;
	}

	// Takes the streaming interfaces that the alternates belong to. A claimed entry is set to
	// null, which marks it as used in the list shared with the caller; several alternates may
	// share one interface.
	for (int j = 0; j < uiaa->nifaces; j++) {
		if (uiaa->ifaces[j] == nullptr)
			continue;
		const struct usb_interface_descriptor *id =
		    usbd_get_interface_descriptor(uiaa->ifaces[j]);
		bool claimed = false;
		for (int i = 0; i < sc->nalts; i++) {
			if (sc->alts[i].idesc->bInterfaceNumber == id->bInterfaceNumber) {
				sc->alts[i].ifaceh = uiaa->ifaces[j];
				claimed = true;
			}
		}
		if (claimed)
			uiaa->ifaces[j] = nullptr;
	}
	for (int i = 0; i < sc->nalts; i++) {
		// Stops before the audio device exists. What has been allocated stays for uaudio_detach to
		// free.
		if (sc->alts[i].ifaceh == nullptr) {
			aprint_error_dev(self, "alt %d missing AS interface(s)\n", i);
			return;
		}
	}
	sc->ac_ifaceh = uiaa->interface;

	aprint_normal_dev(self, "audio rev %d.%02x\n", sc->revision >> 8, sc->revision & 0xff);
	sc->playchan.sc = sc->recchan.sc = sc;
	// -1 means that no alternate is chosen; alt_release and uaudio_set_params test for it.
	sc->playchan.altidx = sc->recchan.altidx = -1;
	if (*sc->udev->quirks & QUIRK_AUDIO_WHOLE_FRAMES)
		sc->format_flags |= UAUDIO_NO_FRAC;
	aprint_verbose_dev(self, "%d mixer controls\n", sc->nctls);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->udev, self);
	// Comes last, as the audio layer may call the methods from here on and they need the state
	// above.
	sc->audiodev = audio_attach_mi(&uaudio_hw_if, sc, self);
}

int
uaudio_activate(device_t self, devact_t act)
{
	struct uaudio_state *sc = (struct uaudio_state *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// The methods answer EIO from here on, and completions queue no further transfers.
	sc->dying = true;
	return 0;
}

// Drops the pointer once the child is gone, so that uaudio_detach does not detach it a second
// time.
void
uaudio_childdet(device_t self, device_t child)
{
	struct uaudio_state *sc = (struct uaudio_state *)device_private(self);
	if (sc->audiodev == child)
		sc->audiodev = nullptr;
}

int
uaudio_detach(device_t self, int flags)
{
	struct uaudio_state *sc = (struct uaudio_state *)device_private(self);
	int rv = 0;
	// Transfers still in flight end as cancelled within this wait.
	usbd_delay_ms(sc->udev, 60);
	// The child goes first, since its methods use the formats, the encodings and the locks
	// released below.
	if (sc->audiodev != nullptr)
		rv = config_detach(sc->audiodev, flags);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->udev, self);
	if (sc->formats != nullptr)
		kmem_free(sc->formats, (size_t)sc->nformats * sizeof(*sc->formats));
	sc->formats = nullptr;
	if (sc->encodings != nullptr)
		auconv_delete_encodings(sc->encodings);
	sc->encodings = nullptr;
	uaudio_free_attach(sc);
	mutex_destroy(&sc->lock);
	mutex_destroy(&sc->intr_lock);
	return rv;
}

// Mixer methods.

int
uaudio_ctl_get(const struct uaudio_mixer_control *mc, int val)
{
	switch (mc->kind) {
	case UAUDIO_CTL_ONOFF:
		return val != 0 ? 1 : 0;
	case UAUDIO_CTL_SELECTOR:
		return val >= mc->minval && val <= mc->maxval ? val : mc->minval;
	default:
		val = sign_extend(val, mc->kind);
		return (int)(((u_int)(val - mc->minval) * 255 + (u_int)mc->range / 2) /
		    (u_int)mc->range);
	}
}

// The way back from a mixer level to a device value. Half a step is added before scaling: level
// 126 with delta 3 and range 101 gives 101 * 127 / 255 = 50, the value it came from. The sum is
// unsigned, and a negative minval comes out right when it is turned back into int.
int
uaudio_ctl_set(const struct uaudio_mixer_control *mc, int level)
{
	switch (mc->kind) {
	case UAUDIO_CTL_ONOFF:
		return level != 0 ? 1 : 0;
	case UAUDIO_CTL_SELECTOR:
		return level >= mc->minval && level <= mc->maxval ? level : mc->minval;
	default:
		return (int)((u_int)mc->minval + (u_int)mc->range * ((u_int)level +
		    (u_int)mc->delta / 2) / 255);
	}
}

int
chan_level(struct uaudio_state *sc, const struct uaudio_mixer_control *mc, int chan)
{
	return uaudio_ctl_get(mc, uaudio_get(sc, GET_CUR, mc->slots[chan], mc->index,
	    ctl_len(mc)));
}

// Mixer indexes start with the classes, and the controls follow from UAUDIO_NCLASSES on. An index
// past the last control gives ENXIO, which ends an enumeration.
int
uaudio_query_devinfo(void *v, struct mixer_devinfo *mi)
{
	struct uaudio_state *sc = state_of(v);
	// Indexed by class number, so the order must match the UAUDIO_CLASS values stored in mclass.
	static const char *const classes[UAUDIO_NCLASSES] = {"outputs", "inputs", "equalization",
	    "record"};
	if (sc->dying)
		return EIO;
	const int n = mi->index;
	if (n < 0 || n >= UAUDIO_NCLASSES + sc->nctls)
		return ENXIO;
	mi->next = mi->prev = AUDIO_MIXER_LAST;
	if (n < UAUDIO_NCLASSES) {
		mi->type = AUDIO_MIXER_CLASS;
		mi->mixer_class = n;
		strlcpy(mi->label.name, classes[n], sizeof(mi->label.name));
		return 0;
	}
	const struct uaudio_mixer_control *mc = &sc->ctls[n - UAUDIO_NCLASSES];
	strlcpy(mi->label.name, mc->name, sizeof(mi->label.name));
	mi->mixer_class = mc->mclass;
	switch (mc->kind) {
	case UAUDIO_CTL_ONOFF:
		mi->type = AUDIO_MIXER_ENUM;
		mi->un.e.num_mem = 2;
		strlcpy(mi->un.e.member[0].label.name, "off", sizeof(mi->un.e.member[0].label.name));
		mi->un.e.member[0].ord = 0;
		strlcpy(mi->un.e.member[1].label.name, "on", sizeof(mi->un.e.member[1].label.name));
		mi->un.e.member[1].ord = 1;
		break;
	case UAUDIO_CTL_SELECTOR:
		mi->type = AUDIO_MIXER_ENUM;
		// A selector with 3 pins has the members 1, 2 and 3; uaudio_unit_sane has limited the
		// count to what the member array holds.
		mi->un.e.num_mem = mc->maxval - mc->minval + 1;
		for (int i = 0; i <= mc->maxval - mc->minval; i++) {
			snprintf(mi->un.e.member[i].label.name, sizeof(mi->un.e.member[i].label.name),
			    "%d", i + mc->minval);
			mi->un.e.member[i].ord = i + mc->minval;
		}
		break;
	default:
		mi->type = AUDIO_MIXER_VALUE;
		strlcpy(mi->un.v.units.name, mc->unit, sizeof(mi->un.v.units.name));
		mi->un.v.num_channels = mc->nchan;
		mi->un.v.delta = mc->delta;
		break;
	}
	return 0;
}

// Finds the control behind a mixer request and checks that the request type fits it, so the
// callers may use the matching union member. On a null return *err holds the reason.
const struct uaudio_mixer_control *
port_control(struct uaudio_state *sc, const struct mixer_ctrl *cp, int *err)
{
	const int n = cp->dev - UAUDIO_NCLASSES;
	if (n < 0 || n >= sc->nctls) {
		*err = ENXIO;
		return nullptr;
	}
	const struct uaudio_mixer_control *mc = &sc->ctls[n];
	const bool is_enum = mc->kind == UAUDIO_CTL_ONOFF || mc->kind == UAUDIO_CTL_SELECTOR;
	if (cp->type != (is_enum ? AUDIO_MIXER_ENUM : AUDIO_MIXER_VALUE)) {
		*err = EINVAL;
		return nullptr;
	}
	return mc;
}

int
uaudio_mixer_set_port(void *v, struct mixer_ctrl *cp)
{
	struct uaudio_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	int err = 0;
	const struct uaudio_mixer_control *mc = port_control(sc, cp, &err);
	if (mc == nullptr)
		return err;
	if (mc->kind == UAUDIO_CTL_ONOFF || mc->kind == UAUDIO_CTL_SELECTOR) {
		uaudio_set(sc, mc->slots[0], mc->index, ctl_len(mc), uaudio_ctl_set(mc, cp->un.ord));
		return 0;
	}
	const int nch = cp->un.value.num_channels;
	if (nch != 1 && nch != mc->nchan)
		return EINVAL;
	for (int i = 0; i < mc->nchan; i++) {
		// One given level is applied to every channel; otherwise the count must equal the
		// control's, and the levels go out channel by channel.
		const int level = nch == 1 ? cp->un.value.level[0] : cp->un.value.level[i];
		uaudio_set(sc, mc->slots[i], mc->index, ctl_len(mc), uaudio_ctl_set(mc, level));
	}
	return 0;
}

int
uaudio_mixer_get_port(void *v, struct mixer_ctrl *cp)
{
	struct uaudio_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	int err = 0;
	const struct uaudio_mixer_control *mc = port_control(sc, cp, &err);
	if (mc == nullptr)
		return err;
	if (mc->kind == UAUDIO_CTL_ONOFF || mc->kind == UAUDIO_CTL_SELECTOR) {
		cp->un.ord = chan_level(sc, mc, 0);
		return 0;
	}
	const int nch = cp->un.value.num_channels;
	if (nch != 1 && nch != mc->nchan)
		return EINVAL;
	int levels[UAUDIO_MAX_CHAN] = {};
	for (int i = 0; i < mc->nchan; i++)
		levels[i] = chan_level(sc, mc, i);
	// A caller that asks for one level of a multichannel control gets the average, rounded down:
	// 100 and 201 give 150.
	if (nch == 1 && mc->nchan > 1) {
		int sum = 0;
		for (int i = 0; i < mc->nchan; i++)
			sum += levels[i];
		cp->un.value.level[0] = (uint8_t)(sum / mc->nchan);
	} else {
		for (int i = 0; i < nch; i++)
			cp->un.value.level[i] = (uint8_t)levels[i];
	}
	return 0;
}

// Audio methods.

int
uaudio_open(void *v, int flags)
{
	struct uaudio_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	// A direction without any usable alternate is refused at open, before parameters are set.
	if ((flags & FWRITE) && !(sc->modes & AUMODE_PLAY))
		return EACCES;
	if ((flags & FREAD) && !(sc->modes & AUMODE_RECORD))
		return EACCES;
	return 0;
}

void
uaudio_close(void *)
{
}

int
uaudio_drain(void *v)
{
	struct uaudio_state *sc = state_of(v);
	// Lets the transfers in flight play out.
	(void)kpause("uaudiodr", false, hz * 60 / 1000 > 0 ? hz * 60 / 1000 : 1, &sc->intr_lock);
	return 0;
}

int
uaudio_query_encoding(void *v, struct audio_encoding *ae)
{
	struct uaudio_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	if (sc->nalts == 0)
		return ENXIO;
	return auconv_query_encoding(sc->encodings, ae);
}

int
uaudio_getdev(void *v, struct audio_device *d)
{
	struct uaudio_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	*d = sc->desc;
	return 0;
}

int
uaudio_get_props(void *)
{
	return AUDIO_PROP_FULLDUPLEX | AUDIO_PROP_INDEPENDENT;
}

void
uaudio_get_locks(void *v, struct kmutex **intr, struct kmutex **thread)
{
	struct uaudio_state *sc = state_of(v);
	*intr = &sc->intr_lock;
	*thread = &sc->lock;
}

// Makes the channel's alternate selectable again. altidx keeps its value, so uaudio_chan_close can
// still look up the interface afterwards.
void
alt_release(struct uaudio_state *sc, struct uaudio_channel *ch)
{
	if (ch->altidx < 0)
		return;
	struct uaudio_alt *a = &sc->alts[ch->altidx];
	a->busy = false;
	a->aformat->mode &= ~FORMAT_BUSY;
}

// Splits the rate into 1 ms frames. For 44100 Hz, 16 bits, stereo: sample_size 4, bytes_per_frame
// 44 * 4 = 176 and fraction 100, the thousandths of a sample each frame still owes.
void
size_channel(struct uaudio_channel *ch, const struct audio_params *p)
{
	ch->sample_size = (int)(p->precision * p->channels / 8);
	ch->sample_rate = p->sample_rate;
	ch->bytes_per_frame = (int)(p->sample_rate / 1000) * ch->sample_size;
	ch->fraction = (int)(p->sample_rate % 1000);
	ch->residue = 0;
}

int
uaudio_set_params(void *v, int setmode, int usemode, struct audio_params *play,
    struct audio_params *rec, struct stream_filter_list *pfil, struct stream_filter_list *rfil)
{
	struct uaudio_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	// A channel with an open pipe is running on its present alternate and sizes, so they must not
	// change under it.
	if (((usemode & AUMODE_PLAY) && sc->playchan.pipe != nullptr) ||
	    ((usemode & AUMODE_RECORD) && sc->recchan.pipe != nullptr))
		return EBUSY;
	// The old choice is given up before the search, because a busy format would be passed over
	// even if it were the best match again.
	if (usemode & AUMODE_PLAY)
		alt_release(sc, &sc->playchan);
	if (usemode & AUMODE_RECORD)
		alt_release(sc, &sc->recchan);
	// Drops a direction the device has no alternate for, so it is not searched and causes no
	// error.
	setmode &= sc->modes;
	int raltidx = -1, paltidx = -1;
	// Both searches finish before either channel is changed, so a failed search leaves the chosen
	// indexes and sizes as they were.
	if (setmode & AUMODE_RECORD) {
		raltidx = auconv_set_converter(sc->formats, sc->nformats, AUMODE_RECORD, rec, true,
		    rfil);
		if (raltidx < 0)
			return EINVAL;
	}
	if (setmode & AUMODE_PLAY) {
		paltidx = auconv_set_converter(sc->formats, sc->nformats, AUMODE_PLAY, play, true,
		    pfil);
		if (paltidx < 0)
			return EINVAL;
	}
	if (setmode & AUMODE_PLAY) {
		struct uaudio_channel *ch = &sc->playchan;
		ch->altidx = paltidx;
		// With a converter in place the device gets the filter's format, not the caller's, and the
		// frame sizes must follow what is on the wire.
		size_channel(ch, pfil->req_size > 0 ? &pfil->filters[0].param : play);
	}
	if (setmode & AUMODE_RECORD) {
		struct uaudio_channel *ch = &sc->recchan;
		ch->altidx = raltidx;
		size_channel(ch, rfil->req_size > 0 ? &rfil->filters[0].param : rec);
		const int mps = UGETW(sc->alts[raltidx].edesc->wMaxPacketSize);
		if (mps != 0) {
			// The device decides how much it sends in a frame, up to its packet size, so recording
			// asks for that much each time and needs no fraction.
			ch->bytes_per_frame = mps;
			ch->fraction = 0;
		}
	}
	struct uaudio_channel *const chans[2] = {&sc->playchan, &sc->recchan};
	for (struct uaudio_channel *ch : chans) {
		const int mode = ch == &sc->playchan ? AUMODE_PLAY : AUMODE_RECORD;
		if (!(usemode & mode) || ch->altidx < 0)
			continue;
		sc->alts[ch->altidx].busy = true;
		sc->alts[ch->altidx].aformat->mode |= FORMAT_BUSY;
	}
	return 0;
}

// Rounds a block down to whole units of 60 ms, but to one unit at least. At 44100 Hz, 16 bits,
// stereo a unit is 4 * 2646 = 10584 bytes, so 30000 becomes 21168 and 5000 becomes 10584.
int
uaudio_round_blocksize(void *v, int blk, int mode, const struct audio_params *p)
{
	struct uaudio_state *sc = state_of(v);
	int unit;
	if (mode == AUMODE_RECORD && sc->recchan.bytes_per_frame != 0)
		unit = 60 * sc->recchan.bytes_per_frame;
	else
		unit = (int)(p->channels * (p->precision / 8) * (p->sample_rate * 60 / 1000));
	if (unit <= 0)
		unit = 1;
	if (unit >= blk)
		return unit;
	return blk / unit * unit;
}

void uaudio_chan_pintr(struct usb_xfer *, void *, usb_status);
void uaudio_chan_rintr(struct usb_xfer *, void *, usb_status);

int
uaudio_chan_open(struct uaudio_state *sc, struct uaudio_channel *ch)
{
	struct uaudio_alt *a = &sc->alts[ch->altidx];
	// The endpoint belongs to this alternate, so the alternate is selected before the pipe is
	// opened.
	usb_status err = usbd_set_interface(a->ifaceh, a->alt_no);
	if (err != NORMAL_COMPLETION)
		return EIO;
	const uint16_t vendor = UGETW(sc->udev->device_desc.idVendor);
	const uint16_t product = UGETW(sc->udev->device_desc.idProduct);
	const uint8_t ep = a->edesc->bEndpointAddress;
	if (vendor != 0x0582 && product != 0x0016) {
		struct usb_device_request req;
		req.bmRequestType = 0x22;
		req.bRequest = SET_CUR;
		USETW(req.wValue, 0x0100);
		USETW(req.wIndex, ep);
		USETW(req.wLength, 3);
		// The sampling rate, three bytes with the low one first: 44100 is sent as 44 ac 00. The
		// result is not looked at, so a device that refuses the request is still opened.
		uint8_t data[3] = {(uint8_t)ch->sample_rate, (uint8_t)(ch->sample_rate >> 8),
		    (uint8_t)(ch->sample_rate >> 16)};
		(void)usbd_do_request(sc->udev, &req, data);
	}
	err = usbd_open_pipe(a->ifaceh, ep, 0, &ch->pipe);
	if (err != NORMAL_COMPLETION) {
		ch->pipe = nullptr;
		return EIO;
	}
	return 0;
}

// Needs an open pipe and a chosen alternate; uaudio_halt checks the pipe. Aborting completes the
// queued transfers as cancelled, and the completion routines then queue nothing new.
void
uaudio_chan_close(struct uaudio_state *sc, struct uaudio_channel *ch)
{
	alt_release(sc, ch);
	struct uaudio_alt *a = &sc->alts[ch->altidx];
	usbd_abort_pipe(ch->pipe);
	usbd_close_pipe(ch->pipe);
	ch->pipe = nullptr;
	// An interface with open pipes refuses another setting, so the
	// zero-bandwidth one is chosen once the pipe is gone.
	if (sc->zero_bw_alt != -1)
		(void)usbd_set_interface(a->ifaceh, sc->zero_bw_alt);
}

// Skips slots without a transfer, so it also cleans up after an allocation that stopped halfway.
// The pipe must be closed first, as queued transfers use these buffers.
void
uaudio_chan_free_buffers(struct uaudio_channel *ch)
{
	for (int i = 0; i < UAUDIO_NSLOTS; i++) {
		if (ch->slots[i].xfer != nullptr)
			usbd_free_xfer(ch->slots[i].xfer);
		ch->slots[i].xfer = nullptr;
		ch->slots[i].buffer = nullptr;
	}
}

int
uaudio_chan_alloc_buffers(struct uaudio_state *sc, struct uaudio_channel *ch)
{
	// Room for one extra sample in each frame, the most uaudio_chan_ptransfer adds: (176 + 4) * 10
	// = 1800 bytes for 16-bit stereo at 44100 Hz.
	const uint32_t size = (uint32_t)(ch->bytes_per_frame + ch->sample_size) * UAUDIO_NFRAMES;
	for (int i = 0; i < UAUDIO_NSLOTS; i++) {
		struct uaudio_xfer_slot *s = &ch->slots[i];
		s->ch = ch;
		s->xfer = usbd_alloc_xfer(sc->udev);
		if (s->xfer == nullptr) {
			uaudio_chan_free_buffers(ch);
			return ENOMEM;
		}
		s->buffer = (uint8_t *)usbd_alloc_buffer(s->xfer, size);
		if (s->buffer == nullptr) {
			uaudio_chan_free_buffers(ch);
			return ENOMEM;
		}
	}
	return 0;
}

// Fills the next slot from the ring and queues it. The slots are used in turn, so the one taken
// here must have completed; uaudio_trigger queues UAUDIO_NQUEUED of them and each completion adds
// one.
void
uaudio_chan_ptransfer(struct uaudio_channel *ch)
{
	if (ch->sc->dying)
		return;
	struct uaudio_xfer_slot *s = &ch->slots[ch->next_slot];
	ch->next_slot = (ch->next_slot + 1) % UAUDIO_NSLOTS;
	const bool whole = (ch->sc->format_flags & UAUDIO_NO_FRAC) != 0;
	int total = 0;
	for (int i = 0; i < UAUDIO_NFRAMES; i++) {
		int size = ch->bytes_per_frame;
		ch->residue += ch->fraction;
		// The remainder builds up over the frames and is kept between transfers. With fraction 100
		// the tenth frame gets the extra sample: 9 * 176 + 180 = 1764 bytes, exactly 441 samples
		// in 10 ms.
		if (ch->residue >= 1000) {
			ch->residue -= 1000;
			// With whole frames the remainder is still taken off, but the frame keeps its plain
			// size.
			if (!whole)
				size += ch->sample_size;
		}
		s->sizes[i] = (uint16_t)size;
		total += size;
	}
	s->size = (uint16_t)total;
	// Copies in pieces, since the data may run over the end of the ring; cur goes back to start
	// there and stays inside the ring.
	for (int done = 0; done < total;) {
		int n = (int)(ch->end - ch->cur);
		if (n > total - done)
			n = total - done;
		memcpy(s->buffer + done, ch->cur, (size_t)n);
		done += n;
		ch->cur += n;
		if (ch->cur >= ch->end)
			ch->cur = ch->start;
	}
	usbd_setup_isoc_xfer(s->xfer, ch->pipe, s, s->sizes, UAUDIO_NFRAMES, XFER_NO_COPY,
	    uaudio_chan_pintr);
	(void)usbd_transfer(s->xfer);
}

// Counts bytes and calls the audio layer once for each full block, keeping the rest for later.
// Blocks of 10584 bytes fed by transfers of 1764 give one call every six transfers. The callback
// runs with the interrupt lock held, so callers must not hold it.
void
uaudio_chan_blocks(struct uaudio_channel *ch, int count)
{
	ch->transferred += count;
	mutex_enter(&ch->sc->intr_lock);
	while (ch->transferred >= ch->blksize) {
		ch->transferred -= ch->blksize;
		ch->intr(ch->arg);
	}
	mutex_exit(&ch->sc->intr_lock);
}

void
uaudio_chan_pintr(struct usb_xfer *, void *priv, usb_status status)
{
	struct uaudio_xfer_slot *s = (struct uaudio_xfer_slot *)priv;
	struct uaudio_channel *ch = s->ch;
	// A cancelled transfer ends its chain, which is how closing the pipe stops the rotation. Other
	// errors are counted like success, and the stream goes on.
	if (status == CANCELLED)
		return;
	uaudio_chan_blocks(ch, s->size);
	uaudio_chan_ptransfer(ch);
}

void
uaudio_chan_rtransfer(struct uaudio_channel *ch)
{
	if (ch->sc->dying)
		return;
	struct uaudio_xfer_slot *s = &ch->slots[ch->next_slot];
	ch->next_slot = (ch->next_slot + 1) % UAUDIO_NSLOTS;
	for (int i = 0; i < UAUDIO_NFRAMES; i++) {
		s->sizes[i] = (uint16_t)ch->bytes_per_frame;
		// Each frame has its fixed place in the buffer, whatever the frames before it hold: at 192
		// bytes a frame, frame 3 starts at 576. uaudio_chan_rintr reads from the same offsets.
		s->offsets[i] = (uint16_t)(i * ch->bytes_per_frame);
	}
	s->size = (uint16_t)(UAUDIO_NFRAMES * ch->bytes_per_frame);
	usbd_setup_isoc_xfer(s->xfer, ch->pipe, s, s->sizes, UAUDIO_NFRAMES, XFER_NO_COPY,
	    uaudio_chan_rintr);
	(void)usbd_transfer(s->xfer);
}

void
uaudio_chan_rintr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uaudio_xfer_slot *s = (struct uaudio_xfer_slot *)priv;
	struct uaudio_channel *ch = s->ch;
	if (status == CANCELLED)
		return;
	uint32_t count = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	for (int i = 0; i < UAUDIO_NFRAMES; i++) {
		const uint8_t *src = s->buffer + s->offsets[i];
		// The same wrap as in playback, with the ring as the target: a frame that crosses the end
		// is stored in two pieces.
		for (int left = s->sizes[i]; left > 0;) {
			int n = (int)(ch->end - ch->cur);
			if (n > left)
				n = left;
			memcpy(ch->cur, src, (size_t)n);
			src += n;
			left -= n;
			ch->cur += n;
			if (ch->cur >= ch->end)
				ch->cur = ch->start;
		}
	}
	uaudio_chan_blocks(ch, (int)count);
	// Comes after the copy, because queuing reuses slots and resets their sizes and offsets.
	uaudio_chan_rtransfer(ch);
}

// Starts a channel. It is entered and left with the interrupt lock held, on every path, but gives
// it up while allocating, opening the pipe and queuing. uaudio_set_params must have chosen an
// alternate before.
int
uaudio_trigger(struct uaudio_state *sc, struct uaudio_channel *ch, void *start, void *end,
    int blksize, void (*intr)(void *), void *arg, bool play)
{
	if (sc->dying)
		return EIO;
	ch->start = (uint8_t *)start;
	ch->end = (uint8_t *)end;
	ch->cur = ch->start;
	ch->blksize = blksize;
	ch->transferred = 0;
	ch->next_slot = 0;
	// Allocation and the requests to the device may sleep, which is not allowed with this lock
	// held.
	mutex_exit(&sc->intr_lock);
	if (uaudio_chan_alloc_buffers(sc, ch) != 0) {
		mutex_enter(&sc->intr_lock);
		return EIO;
	}
	const int err = uaudio_chan_open(sc, ch);
	mutex_enter(&sc->intr_lock);
	if (err != 0) {
		// uaudio_chan_open leaves no pipe behind on failure, so the buffers are all there is to
		// undo.
		uaudio_chan_free_buffers(ch);
		return EIO;
	}
	// Set before the first transfer is queued, since a completion may call it at once.
	ch->intr = intr;
	ch->arg = arg;
	// Completions take this lock in uaudio_chan_blocks, so it is released before they can start.
	mutex_exit(&sc->intr_lock);
	// Keeps completions out until the first transfers are queued; they advance next_slot and cur
	// as well and would get between these calls.
	const int s = splsoftnet();
	for (int i = 0; i < UAUDIO_NQUEUED; i++) {
		if (play)
			uaudio_chan_ptransfer(ch);
		else
			uaudio_chan_rtransfer(ch);
	}
	splx(s);
	mutex_enter(&sc->intr_lock);
	return 0;
}

int
uaudio_trigger_output(void *v, void *start, void *end, int blksize, void (*intr)(void *),
    void *arg, const struct audio_params *)
{
	struct uaudio_state *sc = state_of(v);
	return uaudio_trigger(sc, &sc->playchan, start, end, blksize, intr, arg, true);
}

int
uaudio_trigger_input(void *v, void *start, void *end, int blksize, void (*intr)(void *),
    void *arg, const struct audio_params *)
{
	struct uaudio_state *sc = state_of(v);
	return uaudio_trigger(sc, &sc->recchan, start, end, blksize, intr, arg, false);
}

// Entered and left with the interrupt lock held; it is dropped meanwhile, as closing waits for
// completions that need it. A channel without a pipe is left alone, so halting twice does no harm.
int
uaudio_halt(struct uaudio_state *sc, struct uaudio_channel *ch)
{
	mutex_exit(&sc->intr_lock);
	if (ch->pipe != nullptr) {
		uaudio_chan_close(sc, ch);
		// After the close, when no transfer uses the buffers any more; the callback is cleared
		// last for the same reason.
		uaudio_chan_free_buffers(ch);
		ch->intr = nullptr;
	}
	mutex_enter(&sc->intr_lock);
	return 0;
}

int
uaudio_halt_out_dma(void *v)
{
	struct uaudio_state *sc = state_of(v);
	return uaudio_halt(sc, &sc->playchan);
}

int
uaudio_halt_in_dma(void *v)
{
	struct uaudio_state *sc = state_of(v);
	return uaudio_halt(sc, &sc->recchan);
}

} // namespace

// The entries are positional and must follow the member order of struct audio_hw_if. A null marks
// a method this driver does not offer; starting goes through the two trigger methods.
const struct audio_hw_if uaudio_hw_if = {
	uaudio_open,
	uaudio_close,
	uaudio_drain,
	uaudio_query_encoding,
	uaudio_set_params,
	uaudio_round_blocksize,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	uaudio_halt_out_dma,
	uaudio_halt_in_dma,
	nullptr,
	uaudio_getdev,
	nullptr,
	uaudio_mixer_set_port,
	uaudio_mixer_get_port,
	uaudio_query_devinfo,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	uaudio_get_props,
	uaudio_trigger_output,
	uaudio_trigger_input,
	nullptr,
	uaudio_get_locks,
};

// Attaches per interface, as uaudio_match accepts just the audio-control one; the streaming
// interfaces are claimed during attach. The size is that of the private state, and the entries
// follow the member order of struct cfattach.
struct cfattach uaudio_ca = {
	"uaudio", {nullptr, nullptr}, sizeof(struct uaudio_state), DEV_PRIV_SEPARATE,
	uaudio_match, uaudio_attach, uaudio_detach, uaudio_activate, nullptr, uaudio_childdet,
};
