/*
 * Assembles the configuration descriptor of a MIDI function piece by piece, endpoint() adding each
 * endpoint, and hands it over in a plain ScriptDev. The variants differ in their endpoints, and
 * variant 2 also in its ids and interface class.
 */
#include "sim/dev/usb/midi_dev.h"

namespace sim::usb {

using Bytes = ScriptDev::Bytes;

// A bulk endpoint and its class-specific descriptor with n jacks.
static void
endpoint(Bytes *c, uint8_t addr, uint8_t attr, int jacks)
{
	c->insert(c->end(), {9, 5, addr, attr, 0x00, 0x02, 0, 0, 0});
	// A negative count means no class-specific descriptor at all, unlike 0, which would give one
	// with no jacks.
	if (jacks < 0)
		return;
	// Two jacks give 6, 0x25, 1, 2 and then the jack ids 1 and 2.
	Bytes cs = {(uint8_t)(4 + jacks), 0x25, 1, (uint8_t)jacks};
	for (int i = 0; i < jacks; i++)
		cs.push_back((uint8_t)(i + 1));
	c->insert(c->end(), cs.begin(), cs.end());
}

std::unique_ptr<ScriptDev>
make_midi_function(int variant)
{
	auto d = std::make_unique<ScriptDev>();
	const uint16_t vendor = variant == 2 ? 0x0763 : 0x5a5a, product = variant == 2 ? 0x1041 : 4;
	d->device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, (uint8_t)vendor, (uint8_t)(vendor >> 8),
	    (uint8_t)product, (uint8_t)(product >> 8), 0x00, 0x01, 1, 2, 0, 1};
	Bytes c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
	// Must equal the number of endpoint() calls the variant makes below.
	const uint8_t neps = variant == 1 ? 3 : variant == 2 ? 5 : 2;
	c.insert(c.end(), {9, 4, 0, 0, neps, (uint8_t)(variant == 2 ? 0xff : 1), 3, 0, 0});
	// The streaming header and one embedded IN and OUT jack.
	c.insert(c.end(), {7, 0x24, 1, 0x00, 0x01, 7 + 6 + 9, 0, 6, 0x24, 2, 1, 1, 0,
	    9, 0x24, 3, 1, 2, 1, 1, 1, 0});
	switch (variant) {
	case 0:
		endpoint(&c, 0x01, 2, 2);
		endpoint(&c, 0x82, 2, 2);
		break;
	case 1:
		endpoint(&c, 0x03, 2, 2);
		endpoint(&c, 0x82, 2, 1);
		endpoint(&c, 0x01, 2, 2);
		break;
	case 2:
		endpoint(&c, 0x81, 2, -1);
		endpoint(&c, 0x82, 3, -1);
		endpoint(&c, 0x02, 2, -1);
		endpoint(&c, 0x83, 3, -1);
		endpoint(&c, 0x04, 2, -1);
		break;
	default:
		endpoint(&c, 0x01, 2, 20);
		endpoint(&c, 0x82, 2, 1);
		break;
	}
	// Filled in last, since the jack counts alter the size: variant 0 comes to 70 bytes.
	c[2] = (uint8_t)c.size();
	c[3] = (uint8_t)(c.size() >> 8);
	d->config_desc = c;
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	d->strings[2] = {10, 3, 'M', 0, 'I', 0, 'D', 0, 'I', 0};
	d->speed = High;
	return d;
}

} // namespace sim::usb
